// The web page and its files, compiled into the program (no resource from
// elsewhere: it works on a network without the internet), and the choice of
// its language.
#pragma once

#include <string_view>

namespace vorquel::checkd {

struct WebFile {
    std::string_view contentType;
    std::string_view body;
};

// The file served at path ("/" is the page, in the language asked), or
// nullptr when there is none.
const WebFile* FindWebFile(std::string_view path, bool english);

// Chinese unless the Accept-Language header ranks English above Chinese
// (quality values honoured; a language it does not name counts as zero).
bool PrefersEnglish(std::string_view acceptLanguage);

}  // namespace vorquel::checkd

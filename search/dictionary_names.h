// How a dictionary file's bytes become the names a search sends.
//
// GBK is the dictionary's format by default. A file that starts with a UTF-8
// byte order mark, or that is well-formed UTF-8 with some non-ASCII content
// (what Linux editors write), is read as UTF-8 and each name converted to GBK
// for the form. A line that is not valid in its file's encoding, or that holds
// a character GBK cannot hold, is skipped: it is never sent as garbage.
#pragma once

#include <string_view>

#include "runtime/text.h"

namespace vorquel {

enum class DictionaryEncoding { Gbk, Utf8 };

DictionaryEncoding DictionaryEncodingOf(std::string_view content);

struct DictionaryNames {
    DictionaryEncoding encoding = DictionaryEncoding::Gbk;
    int count = 0;    // names to send
    int skipped = 0;  // lines left out
    // True when the content is already exactly the names, one a line, so the
    // file itself can be read line by line; otherwise gbkLines holds them.
    bool contentAsIs = true;
    Text gbkLines;  // each name in GBK followed by "\r\n"; empty when contentAsIs
};

// Lines end at "\r\n" or at a lone "\n"; a final line end adds no empty name.
DictionaryNames ReadDictionaryNames(std::string_view content);

}  // namespace vorquel

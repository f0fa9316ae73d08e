# Writes a header with the web page's files as string constants, so that the
# service carries its page inside the program. Run as a script:
#   cmake -DOUTPUT=web_files.h -DFILES="name=path;..." -P EmbedWebFiles.cmake
set(text "// Written by cmake/EmbedWebFiles.cmake from service/web/: edit those files.\n#pragma once\n\n#include <string_view>\n\nnamespace vorquel::checkd::web {\n\n")
foreach(entry IN LISTS FILES)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} name)
  math(EXPR start "${eq} + 1")
  string(SUBSTRING "${entry}" ${start} -1 path)
  file(READ "${path}" content)
  string(FIND "${content}" ")vorquel_web\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} holds the raw string's closing delimiter")
  endif()
  string(APPEND text "inline constexpr std::string_view ${name} = R\"vorquel_web(${content})vorquel_web\";\n\n")
endforeach()
string(APPEND text "}  // namespace vorquel::checkd::web\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)

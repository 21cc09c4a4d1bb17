# Turns a text file into a C++ source that defines one string_view constant.
# Called at build time: cmake -DINPUT=… -DOUTPUT=… -DNAME=… -P embed_text.cmake
file(READ "${INPUT}" content)
# A trailing line feed belongs to the file, not to the script.
string(REGEX REPLACE "\n$" "" content "${content}")
set(delimiter "velmorin_text")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; edit that file instead.
#include <string_view>
namespace velmorin::scripts {
extern const std::string_view ${NAME};
const std::string_view ${NAME} = R\"${delimiter}(${content})${delimiter}\";
}  // namespace velmorin::scripts
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

# Writes a C++ source that defines one function answering a file's bytes:
#   cmake -DINPUT=<file> -DOUTPUT=<source.cc> -DHEADER=<header to include>
#         -DNAMESPACE=<namespace> -DFUNCTION=<name> -P EmbedFile.cmake
# The function is declared in HEADER as
#   std::span<const std::uint8_t> FUNCTION();
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
if(size EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
# Sixteen bytes a line (32 hex digits, without groups: the regex engine
# allows only a few).
set(byte "[0-9a-f][0-9a-f]")
string(REPEAT "${byte}" 16 line)
string(REGEX REPLACE "${line}" "\\0\n" hex "${hex}")
string(REGEX REPLACE "(${byte})" "0x\\1," bytes "${hex}")
string(REPLACE "\n" "\n    " bytes "${bytes}")
get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${input_name}; edit the source, not this.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {

constexpr std::uint8_t kBytes[${size}] = {
    ${bytes}};

}  // namespace

std::span<const std::uint8_t> ${FUNCTION}() { return kBytes; }

}  // namespace ${NAMESPACE}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

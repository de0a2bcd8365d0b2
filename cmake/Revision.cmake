# Writes the commit the tree was built from into OUTPUT, run at every build
# (cmake -DSOURCE_DIR=... -DOUTPUT=... -P Revision.cmake). The file changes
# only when the commit does, so only it is compiled again. Built outside a
# git checkout (a source archive), the revision is "unknown".
execute_process(
  COMMAND git -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
  OUTPUT_VARIABLE revision
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE failed)
if(failed OR NOT revision MATCHES "^[0-9a-f]+$")
  set(revision "unknown")
endif()
set(text "// Written by cmake/Revision.cmake at build time.\n#include \"shared_types/version.hpp\"\n\nnamespace shared_types {\n\nstd::string_view revision() noexcept { return \"${revision}\"; }\n\n}  // namespace shared_types\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()

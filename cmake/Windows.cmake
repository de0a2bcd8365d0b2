# What a Windows build (cmake/windows-mingw.cmake) needs beyond the Linux
# one: the header-only third-party libraries from Debian's /usr/include
# without the C library's headers beside them, ICU cross-built by
# scripts/windows-deps, GoogleTest built from Debian's sources, and a wine64
# of the build's own to run the tests.

# A folder of links to the header-only libraries: /usr/include itself would
# bring glibc's <unistd.h> and the kernel's headers in under MinGW's.
set(CORVANTIQUE_WINDOWS_HEADERS tl nlohmann fmt spdlog)
set(header_view ${CMAKE_BINARY_DIR}/third-party-headers)
file(MAKE_DIRECTORY ${header_view})
foreach(name IN LISTS CORVANTIQUE_WINDOWS_HEADERS)
  if(EXISTS /usr/include/${name} AND NOT EXISTS ${header_view}/${name})
    file(CREATE_LINK /usr/include/${name} ${header_view}/${name} SYMBOLIC)
  endif()
endforeach()
add_compile_options(-idirafter ${header_view})

# Windows 10 is the oldest the programs run on.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00)

# fmt and spdlog header-only: Debian's compiled ones are Linux libraries.
# find_package() finds these targets through the redirection folder.
add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
add_library(spdlog::spdlog INTERFACE IMPORTED GLOBAL)
set_target_properties(spdlog::spdlog PROPERTIES INTERFACE_COMPILE_DEFINITIONS "SPDLOG_HEADER_ONLY;SPDLOG_FMT_EXTERNAL"
                                                INTERFACE_LINK_LIBRARIES fmt::fmt)
foreach(package fmt spdlog)
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${package}-config.cmake "# Made by cmake/Windows.cmake.\n")
endforeach()

# ICU, static, from the prefix scripts/windows-deps prints (make test-windows
# runs it and passes it here).
set(CORVANTIQUE_WINDOWS_DEPS "" CACHE PATH "The prefix scripts/windows-deps printed")
if(NOT EXISTS "${CORVANTIQUE_WINDOWS_DEPS}/.done")
  message(FATAL_ERROR "CORVANTIQUE_WINDOWS_DEPS (\"${CORVANTIQUE_WINDOWS_DEPS}\") is no prefix of scripts/windows-deps: "
                      "configure with -DCORVANTIQUE_WINDOWS_DEPS=$(bash scripts/windows-deps), as make test-windows does")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${CORVANTIQUE_WINDOWS_DEPS})
# A new prefix (the script or the compiler changed) is searched again, not
# taken from what the cache found in the last one.
if(NOT CORVANTIQUE_WINDOWS_DEPS STREQUAL "${CORVANTIQUE_ICU_FOUND_IN}")
  get_cmake_property(cached CACHE_VARIABLES)
  list(FILTER cached INCLUDE REGEX "^ICU_")
  foreach(name IN LISTS cached)
    unset(${name} CACHE)
  endforeach()
  set(CORVANTIQUE_ICU_FOUND_IN "${CORVANTIQUE_WINDOWS_DEPS}" CACHE INTERNAL "")
endif()
find_package(ICU REQUIRED COMPONENTS uc i18n data)
# No dllimport in ICU's headers, and each static library linked before those
# it needs.
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)
set_property(TARGET ICU::i18n APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::uc)

# GoogleTest from the googletest package's sources (which name their
# targets GTest:: themselves).
set(googletest_source /usr/src/googletest)
if(NOT EXISTS ${googletest_source}/CMakeLists.txt)
  message(FATAL_ERROR "${googletest_source} is missing: the googletest package brings it (make deps)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${googletest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The tests run under wine64 in a prefix of this build's own, made once
# here: made by the first tests that run at once, it is made several times
# over and they fail.
find_program(WINE64 wine64 PATHS /usr/lib/wine REQUIRED)
set(wine_prefix ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${wine_prefix} WINEDEBUG=-all ${WINE64})
if(NOT EXISTS ${wine_prefix}/system.reg)
  message(STATUS "Making the wine prefix of the Windows tests")
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd /c exit RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wine64 could not make its prefix in ${wine_prefix} (${rc})")
  endif()
endif()

/*
 * Loads a system library that exports cos, calls it through the address found, and checks that an
 * unknown symbol gives null and an unknown library an error.
 */
#include "platform/library.hpp"

#include <gtest/gtest.h>

namespace {

using platform::Library;

#ifdef _WIN32
constexpr const char* kMathLibrary = "ucrtbase.dll";
#else
constexpr const char* kMathLibrary = "libm.so.6";
#endif

TEST(DynamicLibrary, FindsAndCallsAnExportedFunction) {
  auto library = Library::load(kMathLibrary);
  ASSERT_TRUE(library) << library.error().message;
  // The cast must match the real signature of cos, as a call through another type is undefined.
  auto* cosine = reinterpret_cast<double (*)(double)>(library->find("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(library->find("no_such_symbol_in_this_library"), nullptr);
}

TEST(DynamicLibrary, AMissingLibraryIsAnErrorNamingIt) {
  auto library = Library::load("libcorvantique-no-such-library.so.1");
  ASSERT_FALSE(library);
  EXPECT_NE(library.error().message.find("libcorvantique-no-such-library"), std::string::npos)
      << library.error().message;
}

}  // namespace

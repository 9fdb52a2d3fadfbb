/*
 * Checks reporting from message text to recorded origin. MakeMessage and QualifiedName are called
 * directly, with plain strings in and out. Tests of the macros first create a dus::Capture, then
 * fire a macro in the test body or through a helper, and read the records back, so the capture has
 * to exist before the macro runs. The helpers' own names and scopes are part of the expected
 * results, so renaming or moving one breaks the origin tests.
 */
#include "bmm/bmm_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "bmmi/bitmap_info.h"
#include "dus/capture.h"

namespace kiv::ctlrsvc::bmm {
namespace {

using ::testing::SizeIs;

void RaiseFromAnonymousNamespace() { BMM_FATAL("Incorrect width [width=%d]", 13); }

// Gives the macros a member function to run in, so the recorded origin has to include the class
// name as well as the namespace.
struct Reporter {
  void report() {
    BMM_FATAL_DIRECT("Bitmap crc differs [bitmap=%d, oldcrc=%ld, newcrc=%ld]", 7, AsLong(6u),
                     AsLong(5u));
  }
  bool check(int value) const {
    // A failed condition makes check return false from inside the macro, so the line below is
    // reached only when value is 0.
    BMM_VERIFY(value == 0, "Incorrect width [width=%d]", value);
    return true;
  }
};

TEST(MakeMessage, FormatsValues) {
  EXPECT_EQ(MakeMessage("Incorrect width [width=%d]", 13), "Incorrect width [width=13]");
  EXPECT_EQ(MakeMessage("[type=%d]", kiv::iface::bmmi::BitmapType::Ycc), "[type=7]");
  EXPECT_EQ(MakeMessage("%d %lu", 1, 2ul), "1 2");
  EXPECT_EQ(MakeMessage("[tag=%s]", "MKRO"), "[tag=MKRO]");
  EXPECT_EQ(MakeMessage("Format does not support thumbnails"),
            "Format does not support thumbnails");
  // With no arguments the text still goes through formatting, so a literal percent sign must be
  // doubled.
  EXPECT_EQ(MakeMessage("100%%"), "100%");
  EXPECT_EQ(MakeMessage(""), "");
}

TEST(MakeMessage, TextOf8191CharactersFitsAndLongerGivesTheFallback) {
  const std::string fits(8191, 'x');
  EXPECT_EQ(MakeMessage("%s", fits.c_str()), fits);
  // The added exclamation mark makes 8192 characters, one over the limit, and the whole text is
  // replaced rather than cut short.
  EXPECT_EQ(MakeMessage("%s!", fits.c_str()), FallbackText());
  EXPECT_EQ(MakeMessage(std::string(9000, 'y')), FallbackText());
  EXPECT_EQ(
      FallbackText(),
      "<malformed format string, incorrect number of arguments or msg doesn't fit in buffer>");
}

// The anonymous namespace has two compiler spellings, in braces and in parentheses, and both must
// map to the same quoted form. Parameter lists, a trailing const and the bracketed template
// arguments are dropped.
TEST(QualifiedName, DropsReturnTypeParametersAndQualifiers) {
  struct Case {
    const char* pretty;
    const char* expected;
  };
  const Case cases[] = {
      {"void kiv::ctlrsvc::bmm::BitmapFormatBw::prepareInfo(kiv::iface::bmmi::BitmapInfo&)",
       "kiv::ctlrsvc::bmm::BitmapFormatBw::prepareInfo"},
      {"std::shared_ptr<kiv::ctlrsvc::bmm::IBitmapFormat> "
       "kiv::ctlrsvc::bmm::AllFormats::getBitmapFormat(kiv::iface::bmmi::BitmapType)",
       "kiv::ctlrsvc::bmm::AllFormats::getBitmapFormat"},
      {"std::uint32_t kiv::ctlrsvc::bmm::GetCrc(const void*, std::int32_t)",
       "kiv::ctlrsvc::bmm::GetCrc"},
      {"void kiv::ctlrsvc::bmm::{anonymous}::CheckChecksum(uint32_t, uint32_t, int32_t)",
       "kiv::ctlrsvc::bmm::`anonymous-namespace'::CheckChecksum"},
      {"void kiv::ctlrsvc::bmm::(anonymous namespace)::CheckChecksum(uint32_t, uint32_t, int32_t)",
       "kiv::ctlrsvc::bmm::`anonymous-namespace'::CheckChecksum"},
      {"bool kiv::ctlrsvc::bmm::X::verify(std::shared_ptr<S>, const I&) const",
       "kiv::ctlrsvc::bmm::X::verify"},
      {"void kiv::ctlrsvc::bmm::Eight<T>::verify(int) [with T = kiv::ctlrsvc::bmm::Gray]",
       "kiv::ctlrsvc::bmm::Eight<T>::verify"},
  };
  for (const Case& c : cases) EXPECT_EQ(QualifiedName(c.pretty), c.expected) << c.pretty;
  // The second argument replaces the class part, so Eight<T> becomes BitmapFormatGray while the
  // namespace and method name stay.
  EXPECT_EQ(
      QualifiedName("void kiv::ctlrsvc::bmm::Eight<T>::verify(int) [T = Gray]", "BitmapFormatGray"),
      "kiv::ctlrsvc::bmm::BitmapFormatGray::verify");
}

TEST(Report, FatalCarriesCodeTagAndOriginOfTheCallSite) {
  dus::Capture capture;
  // Must stay directly above the macro call, since the expected line is computed as the next one.
  const int line = __LINE__ + 1;
  BMM_FATAL("Incorrect height [height=%d]", -8);
  const auto records = capture.records();
  // Asserts rather than expects, because the checks below index records[0].
  ASSERT_THAT(records, SizeIs(1));
  EXPECT_EQ(records[0].kind, dus::Kind::kFatal);
  EXPECT_EQ(records[0].first, 1);
  EXPECT_EQ(records[0].code, 11504);
  EXPECT_EQ(records[0].tag, "BMM");
  EXPECT_EQ(records[0].file, __FILE__);
  EXPECT_EQ(records[0].line, line);
  // GoogleTest builds the class name from the suite and test names, so renaming this test changes
  // the expected string.
  EXPECT_EQ(
      records[0].function,
      "kiv::ctlrsvc::bmm::`anonymous-namespace'::Report_FatalCarriesCodeTagAndOriginOfTheCallSite_Test::TestBody");
  EXPECT_EQ(records[0].text, "Incorrect height [height=-8]");
}

TEST(Report, OriginNamesFreeFunctionsAndMethods) {
  dus::Capture capture;
  RaiseFromAnonymousNamespace();
  Reporter().report();
  const auto records = capture.records();
  ASSERT_THAT(records, SizeIs(2));
  EXPECT_EQ(records[0].function,
            "kiv::ctlrsvc::bmm::`anonymous-namespace'::RaiseFromAnonymousNamespace");
  EXPECT_EQ(records[1].function, "kiv::ctlrsvc::bmm::`anonymous-namespace'::Reporter::report");
  EXPECT_EQ(records[1].text, "Bitmap crc differs [bitmap=7, oldcrc=6, newcrc=5]");
}

TEST(Report, VerifyTracesAtLevelTwoOnlyWhenOn) {
  {
    dus::Capture capture(2);
    EXPECT_FALSE(Reporter().check(3));
    EXPECT_TRUE(Reporter().check(0));
    const auto records = capture.records();
    // Two calls leave one record: check(3) traces, while check(0) passes and adds nothing.
    ASSERT_THAT(records, SizeIs(1));
    EXPECT_EQ(records[0].kind, dus::Kind::kTrace);
    EXPECT_EQ(records[0].level, 2);
    EXPECT_EQ(records[0].tag, "BMM");
    EXPECT_EQ(records[0].text, "Incorrect width [width=3]");
    EXPECT_EQ(records[0].function, "kiv::ctlrsvc::bmm::`anonymous-namespace'::Reporter::check");
  }
  {
    dus::Capture capture(1);
    // At level 1 the level 2 trace is dropped, yet the check still fails: the return value does
    // not depend on tracing.
    EXPECT_FALSE(Reporter().check(3));
    EXPECT_THAT(capture.records(), SizeIs(0));
  }
}

TEST(Report, LongValuesAreWidenedFromTheir32BitForm) {
  // The same 32 bits give different results: AsLong reads them as signed before widening, giving
  // -1, while AsULong keeps 4294967295.
  EXPECT_EQ(MakeMessage("%ld", AsLong(0xFFFFFFFFu)), "-1");
  EXPECT_EQ(MakeMessage("%lu", AsULong(0xFFFFFFFFu)), "4294967295");
  EXPECT_EQ(MakeMessage("%ld", AsLong(std::int32_t{-5})), "-5");
}

}  // namespace
}  // namespace kiv::ctlrsvc::bmm

/*
 * Tests the value functions behind the info dialog: its title, the information text, a mail
 * target, a version search address, the dialog position and the extra paragraphs. Each function
 * takes versions, a year or screen sizes as plain values. The tests can therefore compare exact
 * strings and twip positions without any window.
 */
#include "info/info_dialog.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace zeto::info {
namespace {

// The third number shows up as a letter: 102 renders as V3.7a here, and {3, 7, 160} renders as
// V3.7b below.
const ProgramVersion kBuild{3, 7, 102};
// Only the first three of the four fields appear in the outputs, e.g. 5.1.2600.
const WindowsVersion kWindowsXp{5, 1, 2600, 2};

TEST(InfoDialog, TitleNamesTheProgram) { EXPECT_EQ(DialogTitle(), "Info über ZETO"); }

TEST(InfoDialog, InformationTextHasThreeParagraphs) {
  const std::string text = InformationText(kBuild, 2026);
  EXPECT_EQ(text,
            "ZETO (V3.7a) \xE2\x80\x93 Windows-Uhr per HTTP übers Web korrigieren\r\r"
            "Copyright © 1999-2026 MERVAN Software, Mervan Ziegler. Alle Rechte vorbehalten.\r\r"
            "Verbesserungsvorschläge sind mir immer gern willkommen. Weitere interessante Tools und Infos finden Sie "
            "auf meiner Web-Site unter WWW.MERVAN-SOFTWARE.DE");
  // Paragraphs are separated by "\r\r" only, so a line feed anywhere fails the test.
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(InfoDialog, InformationTextNamesTheCurrentYearWithFourDigits) {
  const struct {
    int year;
    const char* span;
  } cases[] = {{2026, "1999-2026"}, {2031, "1999-2031"}, {999, "1999-0999"}};
  for (const auto& c : cases) {
    const std::string text = InformationText(kBuild, c.year);
    EXPECT_NE(text.find(c.span), std::string::npos) << c.year;
  }
}

// Spaces and parentheses in the subject stay literal, with no percent-encoding.
TEST(InfoDialog, SupportMailCarriesVersionsUnencoded) {
  EXPECT_EQ(SupportMailTarget(kBuild, kWindowsXp),
            "mailto:support@mervan-software.de?subject=Ihre Software ZETO (V3.7a) unter Windows 5.1.2600");
  EXPECT_EQ(SupportMailTarget({3, 7, 160}, {6, 1, 7601, 2}),
            "mailto:support@mervan-software.de?subject=Ihre Software ZETO (V3.7b) unter Windows 6.1.7601");
}

TEST(InfoDialog, VersionSearchAddressIsWhollyLowerCase) {
  const std::string address = VersionSearchAddress(kBuild, kWindowsXp);
  EXPECT_EQ(address, "www.mervan-software.de/?find_update&app=zeto&ver=3.7.102&win=5.1.2600");
  // The cast to unsigned char keeps std::isupper defined for bytes above 127.
  for (const char c : address) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << address;
  EXPECT_EQ(VersionSearchAddress({4, 0, 7}, {10, 0, 19045, 2}),
            "www.mervan-software.de/?find_update&app=zeto&ver=4.0.7&win=10.0.19045");
}

// The corner is chosen when the width is at most 640 pixels or the height at most 480. So 1024x480
// goes to the corner while 641x481 is centred.
TEST(InfoDialog, SmallScreensPutTheDialogInTheCorner) {
  const settings::TwipsSize dialog{9480, 6765};
  const struct {
    int widthPixels, heightPixels;
    double twipsPerPixel;
    bool corner;
  } cases[] = {
      {640, 480, 15, true},   {800, 600, 15, false}, {1024, 480, 15, true}, {640, 768, 15, true},
      {641, 481, 15, false},  {1024, 768, 15, false},
      // At 120 DPI a pixel is 12 twips, at 72 DPI 20: the pixels decide, not the twips.
      {800, 600, 12, false},  {640, 480, 20, true},
  };
  for (const auto& c : cases) {
    // Sizes are given in twips, pixels times twips per pixel. So 640x480 at 20 gives 12800x9600
    // twips, more than 800x600 at 15, yet it still goes to the corner.
    const Screen screen{{c.widthPixels * c.twipsPerPixel, c.heightPixels * c.twipsPerPixel},
                        c.twipsPerPixel, c.twipsPerPixel};
    const auto position = DialogPosition(screen, dialog);
    const auto expected = c.corner ? settings::TwipsPosition{0, 0} : settings::CentredPosition(screen.size, dialog);
    EXPECT_EQ(position.left, expected.left) << c.widthPixels << "x" << c.heightPixels << "@" << c.twipsPerPixel;
    EXPECT_EQ(position.top, expected.top) << c.widthPixels << "x" << c.heightPixels << "@" << c.twipsPerPixel;
  }
  // 800 x 600 at 15 twips per pixel, spelled out.
  const auto centred = DialogPosition(Screen{{12000, 9000}, 15, 15}, dialog);
  EXPECT_EQ(centred.left, 1260);
  EXPECT_EQ(centred.top, 1117);
}

// The paragraphs after the program's own: the time service a policy names,
// then the service's paragraph, each only where there is one.
TEST(InfoDialog, FurtherParagraphsNameThePolicysTimeServerBeforeTheService) {
  // With std::nullopt as the second argument the paragraph is just the prefix, the state and a
  // full stop.
  const std::string service = ServiceParagraph("läuft", std::nullopt);
  EXPECT_EQ(service, "ZETO-Dienst: läuft.");
  const struct {
    std::optional<std::string> policy;
    std::string service;
    const char* text;
  } cases[] = {
      {std::nullopt, "", ""},
      {std::nullopt, service, "ZETO-Dienst: läuft."},
      {" 127.0.0.1:8123 ", "", "Zeitdienst: 127.0.0.1:8123 (durch Gruppenrichtlinie festgelegt)"},
      {"https://zeit.firma.local", service,
       "Zeitdienst: https://zeit.firma.local (durch Gruppenrichtlinie festgelegt)\r\rZETO-Dienst: läuft."},
  };
  // The policy value is trimmed of surrounding spaces, present paragraphs are joined by "\r\r",
  // and nothing at all gives an empty string.
  for (const auto& c : cases) EXPECT_EQ(FurtherParagraphs(c.policy, c.service), c.text);
}

}  // namespace
}  // namespace zeto::info

/*
 * Drives parse_accelerator with tables of texts. Accepted ones are passed on to
 * gtk_accelerator_name and compared in GTK's notation, which shows modifiers and keysym in one
 * string; refused ones are compared by their exact reason, so rewording a message means changing
 * its row here.
 */
#include "platform/accelerator.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo::platform {
namespace {

TEST(AcceleratorTest, ReadsModifiersAndKeysAsTheDesktopNamesThem) {
  struct Case {
    std::string_view text;
    std::string_view gtk_name;
  };
  const Case cases[] = {
      // The two defaults.
      {"CmdOrCtrl+Alt+N", "<Control><Alt>n"},
      {"CmdOrCtrl+Shift+Space", "<Control><Shift>space"},
      // The primary modifier's spellings are Ctrl; Ctrl itself is Super.
      {"Cmd+N", "<Control>n"},
      {"command+n", "<Control>n"},
      {"CommandOrControl+n", "<Control>n"},
      {"Super+n", "<Control>n"},
      {"Ctrl+N", "<Super>n"},
      {"Control+Option+N", "<Alt><Super>n"},
      // Case ignored everywhere; order of modifiers irrelevant.
      {"SHIFT+alt+cmdorctrl+x", "<Control><Alt><Shift>x"},
      // The recorder's form: key codes.
      {"Cmd+Alt+Shift+KeyN", "<Control><Alt><Shift>n"},
      {"Ctrl+Digit1", "<Super>1"},
      {"Cmd+Shift+BracketRight", "<Control><Shift>bracketright"},
      {"Ctrl+Backquote", "<Super>grave"},
      {"Ctrl+ArrowUp", "<Super>Up"},
      {"Ctrl+PageDown", "<Super>Page_Down"},
      {"Ctrl+Enter", "<Super>Return"},
      {"Cmd+Quote", "<Control>apostrophe"},
      // Punctuation as itself, the plus key in both spellings.
      {"CmdOrCtrl+[", "<Control>bracketleft"},
      {"CmdOrCtrl+Shift+]", "<Control><Shift>bracketright"},
      {"CmdOrCtrl+Shift+\\", "<Control><Shift>backslash"},
      {"CmdOrCtrl+,", "<Control>comma"},
      {"CmdOrCtrl++", "<Control>plus"},
      {"CmdOrCtrl+Plus", "<Control>plus"},
      {"+", "plus"},
      // Function keys up to 24; a key alone.
      {"F1", "F1"},
      {"alt+f24", "<Alt>F24"},
      {"Digit0", "0"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_accelerator(c.text);
    // error() may be called only on a failed result; the streamed part of ASSERT_TRUE is evaluated
    // only when the assertion fails.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(gtk_accelerator_name(*parsed), c.gtk_name) << c.text;
  }
}

TEST(AcceleratorTest, RefusesWhatNamesNoSingleKey) {
  struct Case {
    std::string_view text;
    std::string_view reason;
  };
  // "CmdOrCtrl++N" does not end in "++", so its middle part is empty instead of being the plus
  // key. The row with a NUL gives its length, 6, because a view made from the bare literal would
  // stop before that byte. " N" shows that spaces are not trimmed.
  const Case cases[] = {
      {"", "no key given"},
      {"CmdOrCtrl+Alt", "no key after the modifiers"},
      {"CmdOrCtrl+N+M", "two keys, \"N\" and \"M\""},
      {"CmdOrCtrl++N", "an empty part between two \"+\""},
      {"CmdOrCtrl+", "an empty part between two \"+\""},
      {"Hyper+N", "\"Hyper\" is neither a key nor a modifier"},
      {"Ctrl+F25", "\"F25\" is neither a key nor a modifier"},
      {"Ctrl+F0", "\"F0\" is neither a key nor a modifier"},
      {"Ctrl+KeyNN", "\"KeyNN\" is neither a key nor a modifier"},
      {"Ctrl+\xc3\xa9", "\"\\xc3\\xa9\" is neither a key nor a modifier"},
      {std::string_view("Ctrl+\0", 6), "\"\\x00\" is neither a key nor a modifier"},
      {"Ctrl+\x1b[31m", "\"\\x1b[31m\" is neither a key nor a modifier"},
      {"Ctrl+ N", "\" N\" is neither a key nor a modifier"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.reason) << c.text;
  }
  // Exactly kMaxAcceleratorText characters pass the length check and fail later as an unknown
  // part; one more character is refused for its length before any part is read.
  const std::string long_text = std::string(kMaxAcceleratorText, 'x');
  EXPECT_EQ(parse_accelerator(long_text).error(),
            "\"" + long_text + "\" is neither a key nor a modifier");
  EXPECT_EQ(parse_accelerator(long_text + "x").error(), "longer than any shortcut");
}

TEST(AcceleratorTest, DifferentSpellingsOfOneCombinationAreEqual) {
  // Compares the parsed values: both sides hold kCtrl, kAlt and "n", though order, modifier
  // spelling and key form differ.
  EXPECT_EQ(parse_accelerator("CmdOrCtrl+Alt+N"), parse_accelerator("alt+cmd+KeyN"));
  // "Ctrl" stands for kSuper here while "CmdOrCtrl" is kCtrl, so the modifier bits differ.
  EXPECT_NE(parse_accelerator("CmdOrCtrl+Alt+N"), parse_accelerator("Ctrl+Alt+N"));
}

}  // namespace
}  // namespace velmo::platform

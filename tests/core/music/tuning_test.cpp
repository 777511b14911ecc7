/*
 * Checks how a list of open string pitches is turned into a tuning name, a label for each string
 * and a short caption with the capo. Known shapes get their usual name, for guitars as well as
 * basses, and anything else is named by its notes. Names and labels have to agree on sharps and
 * flats.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/music/tuning.h"

namespace kestrum {
namespace {

// Open strings are given string 1 (highest) first, as songs carry them; labels likewise.
TEST(Tuning, NamesAndLabels) {
  struct Case {
    std::vector<int> open;
    std::string name;
    std::vector<std::string> labels;
  };
  // Drop tunings have the lowest string two semitones further down than the standard shape of the
  // others: {63, 58, 54, 49, 44} would end in 39, and 37 makes it Drop D♭. Spelling depends on the
  // direction: strings tuned down are written with flats, and F standard, tuned up, with sharps.
  // The fallback name runs from the lowest string up, the reverse of the labels.
  const std::vector<Case> cases = {
      {{64, 59, 55, 50, 45, 40}, "Standard", {"E", "B", "G", "D", "A", "E"}},
      {{64, 59, 55, 50, 45, 38}, "Drop D", {"E", "B", "G", "D", "A", "D"}},
      {{63, 58, 54, 49, 44, 39}, "E♭ standard", {"E♭", "B♭", "G♭", "D♭", "A♭", "E♭"}},
      {{62, 57, 53, 48, 43, 38}, "D standard", {"D", "A", "F", "C", "G", "D"}},
      {{63, 58, 54, 49, 44, 37}, "Drop D♭", {"E♭", "B♭", "G♭", "D♭", "A♭", "D♭"}},
      {{62, 57, 53, 48, 43, 36}, "Drop C", {"D", "A", "F", "C", "G", "C"}},
      {{65, 60, 56, 51, 46, 41}, "F standard", {"F", "C", "G♯", "D♯", "A♯", "F"}},
      {{62, 59, 55, 50, 45, 38}, "Double drop D", {"D", "B", "G", "D", "A", "D"}},
      {{62, 57, 55, 50, 45, 38}, "DADGAD", {"D", "A", "G", "D", "A", "D"}},
      // Open tunings follow the key of their chord, whichever way the strings moved.
      {{62, 59, 55, 50, 43, 38}, "Open G", {"D", "B", "G", "D", "G", "D"}},
      {{62, 57, 54, 50, 45, 38}, "Open D", {"D", "A", "F♯", "D", "A", "D"}},
      {{64, 59, 56, 52, 47, 40}, "Open E", {"E", "B", "G♯", "E", "B", "E"}},
      {{62, 57, 53, 50, 45, 38}, "Open D minor", {"D", "A", "F", "D", "A", "D"}},
      {{64, 60, 55, 48, 43, 36}, "Open C", {"E", "C", "G", "C", "G", "C"}},
      // Basses of four, five and six strings.
      {{43, 38, 33, 28}, "Standard", {"G", "D", "A", "E"}},
      {{43, 38, 33, 26}, "Drop D", {"G", "D", "A", "D"}},
      {{42, 37, 32, 27}, "E♭ standard", {"G♭", "D♭", "A♭", "E♭"}},
      {{43, 38, 33, 28, 23}, "Standard", {"G", "D", "A", "E", "B"}},
      {{48, 43, 38, 33, 28, 23}, "Standard", {"C", "G", "D", "A", "E", "B"}},
      {{64, 59, 55, 50, 45, 40, 35}, "Standard", {"E", "B", "G", "D", "A", "E", "B"}},
      // Nothing known: the notes from the lowest string up, flats when tuned down.
      {{64, 59, 55, 50, 43, 36}, "C G D G B E", {"E", "B", "G", "D", "G", "C"}},
      {{64, 59, 56, 50, 45, 40}, "E A D G♯ B E", {"E", "B", "G♯", "D", "A", "E"}},
      {{65, 60, 55, 50, 45, 40}, "E A D G C F", {"F", "C", "G", "D", "A", "E"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tuningName(c.open), c.name) << c.labels.front();
    EXPECT_EQ(stringLabels(c.open), c.labels) << c.name;
    // Standard has to be recognised for every number of strings listed, and a shifted shape such
    // as E♭ standard must not pass for it.
    EXPECT_EQ(isStandardTuning(c.open), c.name == "Standard") << c.name;
  }
  // No strings give an empty name and no labels rather than a failure.
  EXPECT_EQ(tuningName(std::vector<int>{}), "");
  EXPECT_TRUE(stringLabels(std::vector<int>{}).empty());
}

TEST(Tuning, Caption) {
  const std::vector<int> standard = {64, 59, 55, 50, 45, 40};
  const std::vector<int> dropD = {64, 59, 55, 50, 45, 38};
  // Standard tuning and a capo at 0 are both left out, so the plain case has an empty caption. The
  // dot appears only when there are two parts to join.
  EXPECT_EQ(tuningCaption(standard, 0), "");
  EXPECT_EQ(tuningCaption(standard, 3), "Capo 3");
  EXPECT_EQ(tuningCaption(dropD, 0), "Drop D");
  EXPECT_EQ(tuningCaption(dropD, 2), "Drop D · Capo 2");
}

}  // namespace
}  // namespace kestrum

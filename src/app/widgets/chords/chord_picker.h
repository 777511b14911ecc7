#pragma once

#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "core/music/chord_catalog.h"

class QLabel;

namespace kestrum {

// "open", "barre", ...: the group's value name, as in identity keys.
std::string_view groupKey(ChordGroup group);
QString groupLabel(ChordGroup group);
QString groupDescription(ChordGroup group);
// The background of the group's cards.
QRgb groupCardColor(ChordGroup group);

// A compact choice button, gold while selected.
class Choice : public QPushButton {
 public:
  Choice(const QString& label, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool selected() const { return selected_; }

 private:
  bool selected_ = false;
};

// The group buttons with the group's description, and the rows that choose a section: shape and
// quality for barres, one row of sections for sevenths and power chords. It keeps no choice of
// its own: the owner passes the group and section and hears every tap.
class ChordPicker : public QWidget {
 public:
  using OnGroup = std::function<void(ChordGroup)>;
  using OnSection = std::function<void(const std::string&)>;

  ChordPicker(ChordGroup group, const std::string& section, OnGroup onGroup, OnSection onSection,
              QWidget* parent = nullptr);
  void setState(ChordGroup group, const std::string& section);

 private:
  void addRow(const std::vector<std::pair<std::string, QString>>& choices, const std::string& keyPrefix,
              const std::string& selected, std::function<void(const std::string&)> onTap);

  OnGroup onGroup_;
  OnSection onSection_;
  QLabel* description_;
  QWidget* sectionRows_;
  bool shown_ = false;
  ChordGroup group_ = ChordGroup::open;
  std::string active_;
};

}  // namespace kestrum

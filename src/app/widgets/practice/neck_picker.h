#pragma once

#include <QWidget>
#include <functional>

#include "core/data/settings.h"

namespace kestrum {

// One button per wood of the fretboard; the stored one is marked.
class NeckPicker : public QWidget {
  Q_OBJECT

 public:
  using Pick = std::function<void(const NeckTheme&)>;
  explicit NeckPicker(Pick onPick, QWidget* parent = nullptr);
  void setSelected(const NeckTheme& theme);
  // Picks the wood after the selected one, the first after the last.
  void pickNext();

 private:
  Pick onPick_;
};

}  // namespace kestrum

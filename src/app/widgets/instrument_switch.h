#pragma once

#include <QWidget>
#include <array>

#include "core/models/instrument.h"

class QPushButton;

namespace kestrum {

// The bass/guitar switch of the top bar: two choice buttons in one rounded box.
class InstrumentSwitch : public QWidget {
  Q_OBJECT

 public:
  explicit InstrumentSwitch(Instrument instrument, QWidget* parent = nullptr);

  Instrument instrument() const { return instrument_; }
  void setInstrument(Instrument instrument);

 signals:
  // The other instrument was chosen; the switch itself shows what it is given.
  void changed(kestrum::Instrument instrument);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  Instrument instrument_;
  std::array<QPushButton*, 2> choices_{};  // bass, then guitar
};

}  // namespace kestrum

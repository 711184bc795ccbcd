// The "About" frame that fills the main window's right side until an
// instance is selected: the product logo, the caption "Velmora" and the
// homepage address (shown only; clicking it does nothing).
#pragma once

#include <QWidget>

namespace configtool {

// The product homepage, opened by "Visit Homepage".
inline constexpr const char* HomepageAddress = "https://www.velmora.example/";

class TFrameAbout : public QWidget {
 public:
  explicit TFrameAbout(QWidget* AParent = nullptr);
};

}  // namespace configtool

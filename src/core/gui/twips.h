// Conversion of twips (1440 per inch) into pixels of the primary screen.
#pragma once

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

namespace vurd {

namespace twips_detail {
inline constexpr double kTwipsPerInch = 1440.0;
inline constexpr double kFallbackDpi = 96.0;

inline double LogicalDpiX() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->logicalDotsPerInchX() : kFallbackDpi;
}

inline double LogicalDpiY() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->logicalDotsPerInchY() : kFallbackDpi;
}
}  // namespace twips_detail

// Horizontal twips to pixels, rounded to the nearest pixel.
inline int TwipsToPixelsX(int twips) {
    return qRound(twips * twips_detail::LogicalDpiX() / twips_detail::kTwipsPerInch);
}

// Vertical twips to pixels, rounded to the nearest pixel.
inline int TwipsToPixelsY(int twips) {
    return qRound(twips * twips_detail::LogicalDpiY() / twips_detail::kTwipsPerInch);
}

// Pixels back to twips.
inline int PixelsToTwipsX(int px) {
    return qRound(px * twips_detail::kTwipsPerInch / twips_detail::LogicalDpiX());
}
inline int PixelsToTwipsY(int px) {
    return qRound(px * twips_detail::kTwipsPerInch / twips_detail::LogicalDpiY());
}

// A rectangle given as left, top, width and height in twips, in pixels.
inline QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(TwipsToPixelsX(left), TwipsToPixelsY(top), TwipsToPixelsX(width), TwipsToPixelsY(height));
}

// The small dialogs were laid out for an 8 point dialog font; their controls keep that size.
inline constexpr double kDialogFontPoints = 8.0;

}  // namespace vurd

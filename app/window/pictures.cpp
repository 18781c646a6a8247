#include "app/window/pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace tavelo::window {
namespace {

// The 16-colour palette the pictures keep to.
const QColor kBlue(0, 0, 255);
const QColor kNavy(0, 0, 128);
const QColor kYellow(255, 255, 0);
const QColor kOlive(128, 128, 0);
const QColor kRed(255, 0, 0);
const QColor kMaroon(128, 0, 0);
const QColor kGrey(128, 128, 128);
const QColor kSilver(192, 192, 192);

QPixmap transparentPixmap(int width, int height) {
  QPixmap pixmap(width, height);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// The euro sign in a 100 x 100 box on a background of `background`: an open
// ring with two bars through its left side. Painted as overlapping shapes, the
// hole and the opening in the background's colour, rather than as one path made
// by subtracting them, which costs a noticeable part of a millisecond at every
// start.
void paintEuroSign(QPainter& painter, const QColor& sign, const QColor& background) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(sign);
  painter.drawEllipse(QPointF(55, 50), 34, 36);  // the ring
  painter.setBrush(background);
  painter.drawEllipse(QPointF(55, 50), 23, 25);              // its hole
  const QPointF mouth[] = {{55, 50}, {100, 14}, {100, 86}};  // the opening on the right
  painter.drawPolygon(mouth, 3);
  painter.setBrush(sign);
  painter.drawRect(QRectF(10, 37, 58, 9));  // the bars, over the ring and its hole
  painter.drawRect(QRectF(10, 54, 52, 9));
}

// A question mark drawn as strokes (no font to load) on a disc, in a box.
void paintQuestionMark(QPainter& painter, const QRectF& box, const QColor& disc, const QColor& rim,
                       const QColor& mark) {
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(rim, box.width() / 14));
  painter.setBrush(disc);
  painter.drawEllipse(box.adjusted(1, 1, -1, -1));
  const double unit = box.width() / 18.0;
  QPainterPath hook;  // the curve and the stem
  hook.moveTo(box.left() + 6.2 * unit, box.top() + 6.8 * unit);
  hook.arcTo(QRectF(box.left() + 6.2 * unit, box.top() + 3.6 * unit, 5.6 * unit, 5.4 * unit), 180, -250);
  hook.lineTo(box.left() + 9 * unit, box.top() + 11 * unit);
  painter.setPen(QPen(mark, 2.1 * unit, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(hook);
  painter.setPen(Qt::NoPen);
  painter.setBrush(mark);
  painter.drawEllipse(QPointF(box.left() + 9 * unit, box.top() + 13.6 * unit), 1.2 * unit, 1.2 * unit);
}

QPixmap helpPixmap(bool enabled) {
  constexpr int kSize = 18;
  QPixmap pixmap = transparentPixmap(kSize, kSize);
  QPainter painter(&pixmap);
  if (enabled) {
    paintQuestionMark(painter, QRectF(0, 0, kSize, kSize), kYellow, kOlive, kRed);
  } else {
    paintQuestionMark(painter, QRectF(0, 0, kSize, kSize), kSilver, kGrey, kGrey);
  }
  return pixmap;
}

}  // namespace

QPixmap euroSignPicture() {
  QPixmap pixmap(86, 83);
  pixmap.fill(kBlue);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kNavy, 3));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(1.5, 1.5, 83, 80));
  painter.translate(4, 3);
  painter.scale(0.78, 0.77);
  paintEuroSign(painter, kYellow, kBlue);
  return pixmap;
}

QIcon helpGlyph() {
  QIcon icon;
  icon.addPixmap(helpPixmap(true), QIcon::Normal);
  icon.addPixmap(helpPixmap(false), QIcon::Disabled);
  return icon;
}

QPixmap coinsPixmap(int size) {
  QPixmap pixmap = transparentPixmap(size, size);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 32.0, size / 32.0);
  const QColor gold(255, 204, 0);
  const QColor darkGold(170, 120, 0);
  // Five coins seen from the side, the lowest first, each a little off the one below.
  constexpr double kCoinHeight = 4.0;
  constexpr int kCoins = 5;
  for (int coin = 0; coin < kCoins; ++coin) {
    const double x = 3.0 + (coin % 2 == 0 ? 0.0 : 1.5);
    const double top = 25.0 - coin * kCoinHeight;
    QPainterPath side;
    side.addRect(QRectF(x, top, 24, kCoinHeight));
    side.addEllipse(QRectF(x, top + kCoinHeight - 3, 24, 6));
    painter.setPen(QPen(kMaroon, 0.8));
    painter.setBrush(darkGold);
    painter.drawPath(side.simplified());
    painter.setBrush(gold);
    painter.drawEllipse(QRectF(x, top - 3, 24, 6));
  }
  // A glint on the top coin.
  painter.setPen(QPen(kYellow, 1.2));
  painter.drawLine(QPointF(8, 5.5), QPointF(14, 4.5));
  return pixmap;
}

QIcon coinsIcon() {
  QIcon icon;
  for (const int size : {16, 32, 48}) icon.addPixmap(coinsPixmap(size));
  return icon;
}

}  // namespace tavelo::window

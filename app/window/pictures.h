#pragma once
// The window's pictures, painted by the program itself.
//
//   euroSignPicture()  86 x 83: a yellow euro sign on a blue square
//   helpGlyph()        red question mark on a yellow disc; grey when disabled
//   coinsIcon()        a stack of gold coins, 16 to 48 pixels

#include <QIcon>
#include <QPixmap>

namespace tavelo::window {

QPixmap euroSignPicture();
QIcon helpGlyph();
QIcon coinsIcon();

// One size of the coins, for the tools that export it.
QPixmap coinsPixmap(int size);

}  // namespace tavelo::window

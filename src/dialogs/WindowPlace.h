#pragma once
// Every window beside the main window opens within the screen it is on and comes back at the
// size and place the user left it at.
//
// KeepWindowPlace(window, key) is called once, in the window's constructor (or before it is
// first shown). From then on, each time the window is shown:
//   - the size and place stored under `key` in section [WINDOWS] of the settings file are
//     taken back when they (with the window's frame) lie within the available area of a
//     screen, and are not smaller than the window's minimum size;
//   - otherwise the window keeps the size it asked for, cut to the available area of the
//     screen it opens on (its parent's screen), and is moved so that it lies wholly on it.
// Each time it is hidden or closed, its size and place (the normal ones when it is maximised)
// are stored under `key` as "left,top,width,height" in the window system's logical pixels.
// A settings file that cannot be written loses only the place, never the window.

#include <QMargins>
#include <QRect>
#include <QString>

class QWidget;

void KeepWindowPlace(QWidget* window, const QString& key);

// The size and place a window of client area `wanted` gets on a screen whose available area is
// `available`, when its frame adds `frame` around it: `wanted` cut to the area (never below
// `minimum`) and moved onto it.
QRect FitIntoArea(const QRect& wanted, const QRect& available, const QMargins& frame,
                  const QSize& minimum = QSize());

// The stored size and place of `key`, or an empty rectangle when none is stored or it does
// not parse.
QRect StoredWindowPlace(const QString& key);

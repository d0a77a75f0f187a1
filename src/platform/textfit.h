// Windows whose texts wrap: a window's minimum size is its layout's, in
// which a word-wrapped label counts as one line, so a large font or a long
// message cuts the text. A window kept here has as its minimum width its
// layout's preferred width (never more than its screen gives it, never less
// than its widest word or control) and as its minimum height what the
// layout needs at that width; both follow every change of text, font or
// content, and the window grows to them.
#pragma once

class QWidget;

void KeepTextsWhole(QWidget *window);

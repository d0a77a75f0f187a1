// Mouse capture: every pointer event goes to one control until the capture is
// given up, wherever the pointer is. A capture that outlives its purpose locks
// the user's pointer, so it also ends by itself when its control is hidden or
// destroyed or loses the focus, when its window or the application is
// deactivated, and before any modal window or popup (a menu) shows: those
// need the pointer themselves.
#pragma once

class QWidget;

// Takes the capture for control (Qt's grabMouse), ending any other first.
void SetCapture(QWidget *control);
// Gives the capture up: GetCapture() is null afterwards. While a mouse button
// is still held, Qt's grab stays on the control until the button comes up, so
// a control the pointer was dragged off still receives the release that ends
// its press instead of losing it to whatever lies under the pointer.
void ReleaseCapture();
// The control holding the capture, or null.
QWidget *GetCapture();

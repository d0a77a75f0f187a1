/*
 * Popup either runs the QMenu's modal loop at a screen point or, while recording is on, adds the
 * menu and point to a shared list and runs the whileOpen callback instead.
 */
#include "platform/menus.h"

namespace {
bool GRecording = false;
std::function<void(TPopupMenu *)> GWhileOpen;
QList<TRecordedPopup> GRecorded;
}

TPopupMenu::TPopupMenu(QWidget *AOwner) : QMenu(AOwner) {}

TPopupMenu::~TPopupMenu() = default;

void TPopupMenu::Popup(int X, int Y) {
    if (GRecording) {
        // Entries stay after StopRecordingPopups; only ClearRecordedPopups empties the list.
        GRecorded.append({this, QPoint(X, Y)});
        if (GWhileOpen)
            GWhileOpen(this);
        return;
    }
    // Showing the popup ends any mouse capture (see capture.h).
    exec(QPoint(X, Y));
}

void StartRecordingPopups(std::function<void(TPopupMenu *menu)> whileOpen) {
    GRecording = true;
    GWhileOpen = std::move(whileOpen);
}

void StopRecordingPopups() {
    GRecording = false;
    GWhileOpen = nullptr;
}

const QList<TRecordedPopup> &RecordedPopups() {
    return GRecorded;
}

void ClearRecordedPopups() {
    GRecorded.clear();
}

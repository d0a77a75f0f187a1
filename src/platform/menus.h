// TPopupMenu: a menu that drops down at a screen point and returns once it is
// closed. Its items are the QMenu's own actions.
#pragma once

#include <QList>
#include <QMenu>
#include <QPoint>
#include <QPointer>
#include <functional>

class TPopupMenu : public QMenu {
    Q_OBJECT
public:
    explicit TPopupMenu(QWidget *AOwner = nullptr);
    ~TPopupMenu() override;

    // Shows the menu with its top-left corner at the screen point (X, Y) and
    // returns when it has closed, after a chosen item's handler has run. The
    // menu may be deleted by that handler; the caller must not rely on it
    // afterwards without a guard.
    void Popup(int X, int Y);
};

// A popup as the recorder saw it. Menu turns null once the menu is deleted.
struct TRecordedPopup {
    QPointer<TPopupMenu> Menu;
    QPoint Point;
};
// While recording, Popup appends to the record and shows nothing; whileOpen
// (when given) runs in place of the menu's own loop, where a test chooses an
// item or deletes what a user's choice would delete.
void StartRecordingPopups(std::function<void(TPopupMenu *menu)> whileOpen = {});
void StopRecordingPopups();
const QList<TRecordedPopup> &RecordedPopups();
void ClearRecordedPopups();

// What stands for the non-visual temporary-folder component on a form in
// Qt Designer: a small folder sign that owns a TTempFolder.
#pragma once

#include <QWidget>

class TTempFolder;

class TTempFolderItem : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Path READ Path STORED false)
public:
    explicit TTempFolderItem(QWidget *parent = nullptr);

    QString Path() const;
    TTempFolder *Component() const { return FComponent; }
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    TTempFolder *FComponent;
};

// The navigator: the whole picture small, with the main view's visible area
// marked; a click or a drag asks for the view to be scrolled there.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

class TNavigator : public QWidget {
    Q_OBJECT
public:
    static constexpr int Side = 200;  // the longer side of the small picture

    explicit TNavigator(QWidget *parent = nullptr);

    void SetPicture(const QImage &small, QSize full);
    void SetVisibleArea(QRect area);  // picture coordinates
    QRect VisibleArea() const { return FArea; }
    // The loupe's region, marked in its own colour; empty: none.
    void SetLoupeArea(QRect area);
    QRect LoupeArea() const { return FLoupe; }
    // The picture point under a widget point.
    QPoint PictureAt(QPoint at) const;

    // Scroll the view so that this picture point is in the middle.
    std::function<void(QPoint center)> OnScroll;

    QSize sizeHint() const override { return {Side + 4, Side + 4}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    double Scale() const;
    QImage FSmall;
    QSize FFull;
    QRect FArea;
    QRect FLoupe;
};

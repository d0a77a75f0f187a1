// The component pack in Qt Designer: the plugin loads, lists every
// registered class in the group "QZ" with an icon, and a form holding each of
// them loads as a program would load it.
#include "testenv.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QUiLoader>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <gtest/gtest.h>

namespace {

// The folder component is no widget: a form holds the item that owns one.
const QStringList PackClasses = {QStringLiteral("TTempFolderItem"), QStringLiteral("TAnyImage"),
                                 QStringLiteral("TDragShape"),  QStringLiteral("TThumbnail"),
                                 QStringLiteral("TMButton"),    QStringLiteral("TExeButton")};

QApplication &App() {
    static int argc = 1;
    static char name[] = "designer_tests";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

class DesignerTest : public IsolatedTest {
protected:
    void SetUp() override { App(); }
};

} // namespace

TEST_F(DesignerTest, ThePluginListsTheSixComponentsInTheGroupQZ) {
    QPluginLoader loader(QStringLiteral(VANTREL_DESIGNER_PLUGIN));
    QObject *instance = loader.instance();
    ASSERT_NE(instance, nullptr) << loader.errorString().toStdString();
    auto *collection = qobject_cast<QDesignerCustomWidgetCollectionInterface *>(instance);
    ASSERT_NE(collection, nullptr);
    QStringList names;
    for (QDesignerCustomWidgetInterface *widget : collection->customWidgets()) {
        SCOPED_TRACE(widget->name().toStdString());
        names << widget->name();
        EXPECT_EQ(widget->group(), QStringLiteral("QZ"));
        EXPECT_FALSE(widget->icon().isNull());
        EXPECT_TRUE(widget->domXml().contains(QStringLiteral("class=\"%1\"").arg(widget->name())));
        EXPECT_TRUE(widget->includeFile().startsWith(QStringLiteral("components/")) ||
                    widget->includeFile() == QStringLiteral("designer/tempfolderitem.h"));
        std::unique_ptr<QWidget> made(widget->createWidget(nullptr));
        ASSERT_NE(made, nullptr);
        // Designer warns of a mismatch unless the factory makes the class it is named for.
        EXPECT_EQ(QString::fromLatin1(made->metaObject()->className()), widget->name());
    }
    EXPECT_EQ(names, PackClasses);
}

TEST_F(DesignerTest, AFormHoldingEachComponentLoadsWithItsProperties) {
    QString ui = QStringLiteral("<ui version=\"4.0\"><class>Form</class>"
                                "<widget class=\"QWidget\" name=\"Form\">"
                                "<property name=\"geometry\"><rect><x>0</x><y>0</y><width>600</width>"
                                "<height>400</height></rect></property>");
    for (const QString &name : PackClasses)
        ui += QStringLiteral("<widget class=\"%1\" name=\"%2\"/>").arg(name, name.mid(1) + QLatin1Char('1'));
    // A published property set on the form reaches the control.
    // The button's picture is named by its file, as Designer's property editor gives it.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bitmapFile = dir.filePath(QStringLiteral("arrow.png"));
    QImage arrow(12, 10, QImage::Format_RGB32);
    arrow.fill(Qt::red);
    ASSERT_TRUE(arrow.save(bitmapFile));
    ui.replace(QStringLiteral("<widget class=\"TMButton\" name=\"MButton1\"/>"),
               QStringLiteral("<widget class=\"TMButton\" name=\"MButton1\">"
                              "<property name=\"Bitmap\"><string>%1</string></property></widget>")
                   .arg(bitmapFile.toHtmlEscaped()));
    ui.replace(QStringLiteral("<widget class=\"TThumbnail\" name=\"Thumbnail1\"/>"),
               QStringLiteral("<widget class=\"TThumbnail\" name=\"Thumbnail1\">"
                              "<property name=\"BitmapSize\"><number>64</number></property></widget>"));
    ui += QStringLiteral("</widget></ui>");

    QUiLoader loader;
    loader.clearPluginPaths();
    loader.addPluginPath(QFileInfo(QStringLiteral(VANTREL_DESIGNER_PLUGIN)).absolutePath());
    QByteArray bytes = ui.toUtf8();
    QBuffer buffer(&bytes);
    std::unique_ptr<QWidget> form(loader.load(&buffer));
    ASSERT_NE(form, nullptr) << loader.errorString().toStdString();
    for (const QString &name : PackClasses) {
        SCOPED_TRACE(name.toStdString());
        QWidget *control = form->findChild<QWidget *>(name.mid(1) + QLatin1Char('1'));
        ASSERT_NE(control, nullptr);
        // Made by the plugin, not a stand-in of the loader's.
        EXPECT_NE(QString::fromLatin1(control->metaObject()->className()), QStringLiteral("QWidget"));
    }
    EXPECT_EQ(form->findChild<QWidget *>(QStringLiteral("Thumbnail1"))->property("BitmapSize").toInt(), 64);
    // The plugin holds its own copy of the class, so the picture is read off the control's pixels.
    auto *button = form->findChild<QWidget *>(QStringLiteral("MButton1"));
    ASSERT_NE(button, nullptr);
    button->resize(41, 41);
    EXPECT_EQ(button->property("Bitmap").toString(), bitmapFile);
    auto redPixels = [button] {
        const QImage shot = button->grab().toImage();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                n += shot.pixel(x, y) == qRgb(255, 0, 0);
        return n;
    };
    EXPECT_GE(redPixels(), 12 * 10);  // at its size, or stretched to the button
    // A file that cannot be read leaves no picture and raises nothing.
    button->setProperty("Bitmap", dir.filePath(QStringLiteral("missing.png")));
    EXPECT_EQ(redPixels(), 0);
}

// What the property editor shows for a fresh control: the published
// properties with their defaults.
TEST_F(DesignerTest, PublishedPropertiesShowTheirDefaults) {
    QPluginLoader loader(QStringLiteral(VANTREL_DESIGNER_PLUGIN));
    auto *collection = qobject_cast<QDesignerCustomWidgetCollectionInterface *>(loader.instance());
    ASSERT_NE(collection, nullptr) << loader.errorString().toStdString();
    struct Case {
        const char *className;
        const char *property;
        QVariant value;
    };
    const Case cases[] = {
        {"TAnyImage", "JpegScale", 0},          {"TAnyImage", "PCDSize", 2},
        {"TAnyImage", "FileName", QString()},   {"TAnyImage", "TruColor", true},
        {"TAnyImage", "AutoFlush", true},       {"TAnyImage", "CenterOnParent", true},
        {"TAnyImage", "Proportional", true},    {"TDragShape", "MinWidth", 16},
        {"TDragShape", "MinHeight", 16},        {"TDragShape", "MaxWidth", 0},
        {"TDragShape", "AllowMove", true},      {"TDragShape", "Border", 6},
        {"TDragShape", "MoveCursor", -3},       {"TThumbnail", "UseCache", false},
        {"TThumbnail", "ShowLabel", true},      {"TThumbnail", "Border", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.className) + "." + c.property);
        QDesignerCustomWidgetInterface *entry = nullptr;
        for (QDesignerCustomWidgetInterface *widget : collection->customWidgets())
            if (widget->name() == QLatin1String(c.className))
                entry = widget;
        ASSERT_NE(entry, nullptr);
        std::unique_ptr<QWidget> made(entry->createWidget(nullptr));
        const int index = made->metaObject()->indexOfProperty(c.property);
        ASSERT_GE(index, 0) << "not published";
        EXPECT_TRUE(made->metaObject()->property(index).isWritable());
        EXPECT_EQ(made->property(c.property), c.value);
    }
}

// The component pack in Qt Designer: the plugin loads, lists every
// registered class in the group "QZ" with an icon, and a form holding each of
// them loads as a program would load it.
#include "testenv.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QUiLoader>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <gtest/gtest.h>

namespace {

const QStringList PackClasses = {QStringLiteral("TTempFolder"), QStringLiteral("TAnyImage"),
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
        EXPECT_TRUE(widget->includeFile().startsWith(QStringLiteral("components/")));
        std::unique_ptr<QWidget> made(widget->createWidget(nullptr));
        ASSERT_NE(made, nullptr);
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

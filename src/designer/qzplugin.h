// The Qt Designer plugin of the component pack: every class the units'
// Register() routines put on the "QZ" palette page, in the widget box group
// "QZ", with an icon and the published properties in the property editor.
#pragma once

#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <functional>

// One palette entry: how Designer shows it and makes it. ClassName is the
// class Create makes, since Designer checks the two agree; Registered is the
// name the unit's Register() put on the palette page.
struct TPaletteEntry {
    QString ClassName;
    QString Registered;
    QString IncludeFile;
    QString ToolTip;
    QSize DefaultSize;
    std::function<QWidget *(QWidget *)> Create;
};

class TQZWidget : public QObject, public QDesignerCustomWidgetInterface {
    Q_OBJECT
    Q_INTERFACES(QDesignerCustomWidgetInterface)
public:
    TQZWidget(TPaletteEntry entry, QObject *parent);

    QString name() const override { return FEntry.ClassName; }
    QString group() const override { return QStringLiteral("QZ"); }
    QString toolTip() const override { return FEntry.ToolTip; }
    QString whatsThis() const override { return FEntry.ToolTip; }
    QString includeFile() const override { return FEntry.IncludeFile; }
    QIcon icon() const override { return FIcon; }
    bool isContainer() const override { return false; }
    QWidget *createWidget(QWidget *parent) override { return FEntry.Create(parent); }
    QString domXml() const override;
    bool isInitialized() const override { return FInitialized; }
    void initialize(QDesignerFormEditorInterface *) override { FInitialized = true; }

private:
    TPaletteEntry FEntry;
    QIcon FIcon;
    bool FInitialized = false;
};

class TQZWidgetCollection : public QObject, public QDesignerCustomWidgetCollectionInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface")
    Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)
public:
    explicit TQZWidgetCollection(QObject *parent = nullptr);
    QList<QDesignerCustomWidgetInterface *> customWidgets() const override { return FWidgets; }

private:
    QList<QDesignerCustomWidgetInterface *> FWidgets;
};

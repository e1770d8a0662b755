// Register tree view: editors chosen by FORMAT, exact 32-bit editing, digit stepping, chevrons,
// F2 and focus selection, visible rows and the one-time column setup.
#include "TestEnvironment.h"

#include "ChevronDelegate.h"
#include "DatabaseTestHelpers.h"
#include "DigitDoubleSpinBox.h"
#include "DigitStep.h"
#include "EditorActions.h"
#include "VarTreeModel.h"
#include "VarTreeView.h"
#include "WideSpinBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QtTest>

#include <limits>

using namespace DatabaseTest;

namespace {

// One register per editor kind in group G, an enumerated one, a read-only one and a bit-field
// register, in a configuration model (edits change values, nothing is written).
struct EditorFixture
{
    // The model is declared before the view, so it is destroyed after it. The view never points at
    // a dead model while the fixture goes away.
    VarTreeModel model;
    VarTreeView view;

    // The addresses given here are the keys the tests later pass to updateNodeValue and
    // registerAt, so changing one means changing the tests that use it. No register gets a value
    // here, so each starts out unknown until a test reports one.
    EditorFixture()
    {
        model.setKind(VarTreeModel::ConfigurationKind);
        addRegister(model, "Int", "0x01", "INT", "SIZE32");
        addRegister(model, "Uint", "0x02", " uint ", "SIZE32");
        addRegister(model, "Q15", "0x03", "Q15", "SIZE16");
        addRegister(model, "Float", "0x04", "float", "SIZE32");
        addRegister(model, "Bool", "0x05", "bool", "SIZE16");
        addRegister(model, "Hex", "0x06", "HEX", "SIZE32");
        addRegister(model, "Hex16", "0x07", "HEX16", "SIZE16");
        addRegister(model, "Binary", "0x08", "binary", "SIZE16");
        addRegister(model, "BinaryCap", "0x09", "Binary", "SIZE16");
        addRegister(model, "String", "0x0A", "string", "SIZE16");
        // The values are listed out of order (2, 0, 1) on purpose for the tests: enumerationEditor
        // expects the combo box to offer them sorted by number.
        addRegister(model, "Mode", "0x0B", "UINT", "SIZE16", "Mode-65535[2:Auto,0:Off,1:On]");
        addRegister(model, "ReadOnly", "0x0C", "UINT", "SIZE16:RO");
        // The number after each field name is its mask: Enable is bit 0, and Speed with 240 (0xF0)
        // is bits 4 to 7. A register value of 0x51 therefore reads as Enable 1 and Speed 5.
        addRegister(model, "Control", "0x0D", "UINT", "SIZE16", "Enable-1[0:Off,1:On] Speed-240[]");
        addRegister(model, "Version", "0x0E", "UINT8:UINT8:UINT16", "SIZE32");
        view.setModel(&model);
        view.resize(700, 600);
        view.expandAll();
    }

    // Builds the path below group G, so a dotted name such as "Control.Speed" reaches a field
    // inside a register. The index is in column 1, the value column; tests that need the name cell
    // take its sibling in column 0.
    QModelIndex value(const QString &name) const
    {
        return model.indexForNode(model.nodeForPath(QStringLiteral("G.") + name), 1);
    }

    // Emits the delegate's own signal, to which the view answers by writing the editor's content
    // to the model. The editor is not closed by this, so a test can go on using it after a commit.
    void commit(QWidget *editor) { emit view.itemDelegateForColumn(1)->commitData(editor); }

    // Opens the value editor of a register; null when none opens.
    QWidget *open(const QString &name)
    {
        const QModelIndex index = value(name);
        view.setCurrentIndex(index);
        view.edit(index);
        // The view hands back the editor it placed on the cell, or null if the edit request was
        // refused, which is how the tests tell both cases apart.
        return view.indexWidget(index);
    }
};

} // namespace

// Each private slot is run as a test, and a slot ending in _data supplies the rows for the slot of
// the same name. Fixtures, models and views are locals of the tests, so no register value or open
// editor passes from one test or row to the next.
class TestVarTreeView : public QObject
{
    Q_OBJECT

private slots:
    void editorsByFormat_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("editorClass");
        QTest::newRow("INT") << "Int"
                             << "QSpinBox";
        QTest::newRow("uint, any case, blanks") << "Uint"
                                                << "WideSpinBox";
        QTest::newRow("Q15") << "Q15"
                             << "DigitDoubleSpinBox";
        QTest::newRow("float") << "Float"
                               << "DigitDoubleSpinBox";
        QTest::newRow("bool") << "Bool"
                              << "QCheckBox";
        QTest::newRow("HEX") << "Hex"
                             << "WideSpinBox";
        QTest::newRow("binary") << "Binary"
                                << "WideSpinBox";
        QTest::newRow("string") << "String"
                                << "QLineEdit";
        QTest::newRow("enumeration") << "Mode"
                                     << "QComboBox";
        QTest::newRow("bit field with values") << "Control.Enable"
                                               << "QComboBox";
        QTest::newRow("bit field without values") << "Control.Speed"
                                                  << "WideSpinBox";
    }
    void editorsByFormat()
    {
        QFETCH(QString, name);
        QFETCH(QString, editorClass);
        EditorFixture f;
        QWidget *editor = f.open(name);
        QVERIFY(editor);
        // Compares the exact class name, because a cast would also accept a class derived from the
        // expected one. The casts below only pick which limits to check; check box, line edit and
        // combo box match no branch.
        QCOMPARE(QString::fromLatin1(editor->metaObject()->className()), editorClass);

        if (auto *spin = qobject_cast<QSpinBox *>(editor)) {
            // The signed editor must cover the whole int range; Qt's default of 0 to 99 would clip
            // register values.
            QCOMPARE(spin->minimum(), std::numeric_limits<int>::min());
            QCOMPARE(spin->maximum(), std::numeric_limits<int>::max());
        } else if (auto *wide = qobject_cast<WideSpinBox *>(editor)) {
            QCOMPARE(wide->minimum(), qint64(0));
            // The upper limit is the largest 32-bit unsigned value, 4294967295, which an int
            // cannot hold. It applies to the 4-bit field Control.Speed as well.
            QCOMPARE(wide->maximum(), 0xFFFFFFFFll);
            // Uint and Control.Speed take the last case, base 10. Binary is shown in base 2 but,
            // unlike Hex, without a prefix.
            const int base = name == "Hex" ? 16 : name == "Binary" ? 2 : 10;
            QCOMPARE(wide->displayIntegerBase(), base);
            QCOMPARE(wide->prefix(), name == "Hex" ? QStringLiteral("0x") : QString());
        } else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(editor)) {
            QCOMPARE(dspin->decimals(), 6);
            QCOMPARE(dspin->minimum(), -1e12);
            QCOMPARE(dspin->maximum(), 1e12);
        }
    }

    // Exact FORMAT words only: HEX16 and "Binary" fall to the default editor, which for an unsigned
    // value is the wide spin box (Qt's own stops at INT_MAX).
    void defaultEditors()
    {
        EditorFixture f;
        QWidget *editor = f.open(QStringLiteral("BinaryCap"));
        QVERIFY(editor);
        // BinaryCap has been given no value at this point, unlike the two registers below, so the
        // default editor has no unsigned number to choose the wide spin box for.
        QVERIFY(!qobject_cast<WideSpinBox *>(editor) && !qobject_cast<QSpinBox *>(editor));
        f.view.closePersistentEditor(f.value(QStringLiteral("BinaryCap")));

        f.model.updateNodeValue(0x07, 0x8000);
        editor = f.open(QStringLiteral("Hex16"));
        auto *wide = qobject_cast<WideSpinBox *>(editor);
        QVERIFY(wide);
        QCOMPARE(wide->value(), qint64(0x8000));

        // 0xFF010203 is 4278256131, above INT_MAX (2147483647), so an int-based editor could not
        // hold it.
        f.model.updateNodeValue(0x0E, 0xFF010203u);
        wide = qobject_cast<WideSpinBox *>(f.open(QStringLiteral("Version")));
        QVERIFY(wide);
        QCOMPARE(wide->value(), 0xFF010203ll);
    }

    void noEditorWhereNoneBelongs()
    {
        EditorFixture f;
        // A group reports column 1 editable but has no register behind it.
        const QModelIndex group = f.model.index(0, 1);
        // Makes sure the missing editor below is not simply due to the cell's flags: the model
        // allows the edit, and the refusal comes from the view's side.
        QVERIFY(f.model.flags(group).testFlag(Qt::ItemIsEditable));
        f.view.edit(group);
        QVERIFY(!f.view.indexWidget(group));
        QVERIFY(!f.open(QStringLiteral("ReadOnly")));

        // Through a proxy (the periodic view) nothing is edited.
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&f.model);
        VarTreeView proxied;
        proxied.setModel(&proxy);
        proxied.expandAll();
        // Uint is a register that does open an editor when the view shows the model directly, so
        // the proxy is the only difference here.
        const QModelIndex mapped = proxy.mapFromSource(f.value(QStringLiteral("Uint")));
        proxied.edit(mapped);
        QVERIFY(!proxied.indexWidget(mapped));
    }

    void enumerationEditor()
    {
        EditorFixture f;
        // The value is set before the editor opens, so the combo box has to start on its entry,
        // "Auto", and not on the first one.
        f.model.updateNodeValue(0x0B, 2);
        auto *combo = qobject_cast<QComboBox *>(f.open(QStringLiteral("Mode")));
        QVERIFY(combo);
        QStringList texts;
        // Joins the visible text and the stored number of each entry, so one comparison covers
        // order, names and values.
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i) + "=" + combo->itemData(i).toString();
        QCOMPARE(texts, QStringList({"Off=0", "On=1", "Auto=2"}));
        QCOMPARE(combo->currentText(), QStringLiteral("Auto"));
        // Entry 1 is "On" with the number 1. Selecting it from code does not write anything by
        // itself that the test relies on; the commit that follows does.
        combo->setCurrentIndex(1);
        f.commit(combo);
        // The edit role gives the raw number, the display role the name that belongs to it.
        QCOMPARE(f.value(QStringLiteral("Mode")).data(Qt::EditRole).toInt(), 1);
        QCOMPARE(f.value(QStringLiteral("Mode")).data(Qt::DisplayRole).toString(),
                 QStringLiteral("On"));
    }

    // Values of 0x80000000 and above are shown and written back exactly.
    void wideValuesEditExactly()
    {
        EditorFixture f;
        f.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));

        f.model.updateNodeValue(0x02, 0xFFFFFFFFu);
        auto *wide = qobject_cast<WideSpinBox *>(f.open(QStringLiteral("Uint")));
        QVERIFY(wide);
        QCOMPARE(wide->findChild<QLineEdit *>()->text(), QStringLiteral("4294967295"));
        QLineEdit *line = wide->findChild<QLineEdit *>();
        // With everything selected the first typed key replaces the old text; otherwise the digits
        // would be added to 4294967295 and refused as too large.
        line->selectAll();
        QTest::keyClicks(line, QStringLiteral("3000000000"));
        QCOMPARE(wide->value(), 3000000000ll);
        f.commit(wide);
        QCOMPARE(f.value(QStringLiteral("Uint")).data(Qt::DisplayRole).toString(),
                 QStringLiteral("3000000000"));
        f.view.closePersistentEditor(f.value(QStringLiteral("Uint")));

        f.model.updateNodeValue(0x06, 0x80000000u);
        wide = qobject_cast<WideSpinBox *>(f.open(QStringLiteral("Hex")));
        QVERIFY(wide);
        line = wide->findChild<QLineEdit *>();
        QCOMPARE(line->text(), QStringLiteral("0x80000000"));
        // The selection takes in the "0x" prefix too, which is why the typed text brings its own.
        // The digits are typed in lower case and come back in upper case from the model.
        line->selectAll();
        QTest::keyClicks(line, QStringLiteral("0xfffffffe"));
        f.commit(wide);
        QCOMPARE(f.value(QStringLiteral("Hex")).data(Qt::DisplayRole).toString(),
                 QStringLiteral("0xFFFFFFFE"));
        QCOMPARE(f.value(QStringLiteral("Hex")).data(Qt::EditRole).toUInt(), 0xFFFFFFFEu);

        // Beyond 32 bits nothing is taken.
        line->selectAll();
        // The first eight digits give 0x1FFFFFFF, which fits. The ninth would make 0x1FFFFFFFF,
        // above the maximum, so that key is dropped and the value stays at eight digits.
        QTest::keyClicks(line, QStringLiteral("0x1FFFFFFFF"));
        QCOMPARE(wide->value(), 0x1FFFFFFFll);
    }

    // An open editor shows the register's newest value until the user's first change, also when
    // the register's fields change together; from that change on the values wait.
    void openEditorFollowsUntilTheFirstChange_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint16>("address");
        // Register values in turn, and the editor's text each shows.
        QTest::addColumn<QList<quint32>>("values");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("register") << "Uint" << quint16(0x02) << QList<quint32>{5, 123456}
                                  << QStringList{"5", "123456"};
        // Both fields of the register change at once.
        QTest::newRow("field") << "Control.Speed" << quint16(0x0D) << QList<quint32>{0x10, 0xF1}
                               << QStringList{"1", "15"};
    }
    void openEditorFollowsUntilTheFirstChange()
    {
        QFETCH(QString, name);
        QFETCH(quint16, address);
        QFETCH(QList<quint32>, values);
        QFETCH(QStringList, shown);
        EditorFixture f;
        f.view.show();
        // Waits for an active window, not just an exposed one, because the editor can only take
        // the keyboard focus in an active window.
        QVERIFY(QTest::qWaitForWindowActive(&f.view));
        f.model.updateNodeValue(address, values.first());
        auto *wide = qobject_cast<WideSpinBox *>(f.open(name));
        QVERIFY(wide);
        QLineEdit *line = wide->findChild<QLineEdit *>();
        QTRY_VERIFY(wide->hasFocus());
        // The selection may come only after the focus, so it is polled for. Without this wait the
        // next value could arrive first, and the check that the selection survives would prove
        // nothing.
        QTRY_COMPARE(line->selectedText(), shown.first());
        f.model.updateNodeValue(address, values.last());
        QCOMPARE(line->text(), shown.last());
        // The whole text selected on opening stays selected: a key replaces the newest value.
        QCOMPARE(line->selectedText(), shown.last());
        // The key is the user's first change. The following update goes back to the first value,
        // which would show as "5" or "1" if the editor still followed the register.
        QTest::keyClicks(wide, QStringLiteral("9"));
        f.model.updateNodeValue(address, values.first());
        QCOMPARE(line->text(), QStringLiteral("9"));
    }

    void onlyAChangedTextIsWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint16>("address");
        QTest::addColumn<quint32>("reported");
        // Arrives during the edit: the editor holds it back.
        QTest::addColumn<quint32>("newer");
        // What the user does before confirming (EditorActions::act).
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("key");
        // Holds one register or field with the raw value shown when the edit starts and a
        // different one that arrives later. Both are raw 32-bit register contents, not editor
        // texts.
        struct Kind
        {
            const char *name;
            quint16 address;
            quint32 reported;
            quint32 newer;
        };
        const Kind kinds[] = {
            {"Int", 0x01, quint32(-1234), 77},
            {"Uint", 0x02, 3000000000u, 5},
            {"Q15", 0x03, 0x4000, 0x2000},
            {"Hex", 0x06, 0x80000000u, 0x1F},
            {"Binary", 0x08, 0x5, 0x6},
            {"Control.Speed", 0x0D, 0x51, 0x31},
        };
        // Crosses 6 kinds with 4 actions and 3 keys into 72 rows. The row name is built from all
        // three, so a failure tells which combination broke.
        for (const Kind &k : kinds) {
            for (const char *action : {"typed and erased", "all erased", "undone", "retyped"}) {
                for (const char *key : {"Return", "Enter", "Tab"}) {
                    QTest::addRow("%s, %s, %s", k.name, action, key)
                        << k.name << k.address << k.reported << k.newer << action << key;
                }
            }
        }
    }
    // An empty text, or one standing for the value shown as the edit began, confirmed with
    // Return, the keypad's Enter or Tab, writes nothing while the register has moved on.
    void onlyAChangedTextIsWritten()
    {
        QFETCH(QString, name);
        QFETCH(quint16, address);
        QFETCH(quint32, reported);
        QFETCH(quint32, newer);
        QFETCH(QString, action);
        QFETCH(QString, key);
        EditorFixture f;
        f.view.show();
        f.view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.view));
        f.model.updateNodeValue(address, reported);
        // Reports the newer value for a moment only to read how the model presents it, then goes
        // back. The expected result thus comes from the model's own conversion, and the test need
        // not know the format of each register.
        f.model.updateNodeValue(address, newer);
        const QVariant newerValue = f.value(name).data(Qt::EditRole);
        f.model.updateNodeValue(address, reported);
        QWidget *editor = f.open(name);
        QVERIFY(editor);
        QTRY_VERIFY(editor->hasFocus());
        // The editor selects all of its text once it has the focus.
        QTest::qWait(20);
        // The keys go to the widget that really holds the focus, as they would from a keyboard,
        // and not to the editor found through the view.
        QWidget *keys = QApplication::focusWidget();
        EditorActions::act(keys, editor, action, QStringLiteral("1"));
        // A failed check inside a helper returns only from the helper, so the test has to stop
        // itself here.
        if (QTest::currentTestFailed())
            return;
        // Reported after the user's action and before confirming, so the editor still holds a text
        // based on the old value when it is closed.
        f.model.updateNodeValue(address, newer);
        EditorActions::confirm(keys, key);
        // Closing may take a turn of the event loop. Once the editor is gone, the model must still
        // hold the newer value; a written stale text would have brought back the reported one.
        QTRY_VERIFY(!f.view.indexWidget(f.value(name)));
        QCOMPARE(f.value(name).data(Qt::EditRole), newerValue);
    }

    // Closing an editor without a change writes nothing (an unknown value shown as 0 stays
    // unknown).
    void unchangedEditorWritesNothing()
    {
        EditorFixture f;
        // The spy is in place before the editor opens, so a change caused by opening would be
        // caught as well as one caused by the commit.
        QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
        QWidget *editor = f.open(QStringLiteral("Uint"));
        QVERIFY(editor);
        f.commit(editor);
        QVERIFY(changed.isEmpty());
        QVERIFY(!f.model.registerAt(0x02)->hasValue);
    }

    void digitStepSize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("base");
        QTest::addColumn<double>("step");
        // The step belongs to the digit left of the cursor. In "12.345" position 5 lies just after
        // the 4, the hundredths digit, so the step is 0.01.
        QTest::newRow("after the 4") << "12.345" << 5 << ""
                                     << "" << 10 << 0.01;
        // At position 0 there is no digit to the left, so the first digit counts: the 1 stands for
        // tens, giving 10.
        QTest::newRow("before the 1") << "12.345" << 0 << ""
                                      << "" << 10 << 10.0;
        QTest::newRow("at the end") << "12.345" << 6 << ""
                                    << "" << 10 << 0.001;
        QTest::newRow("beyond the end") << "12.345" << 40 << ""
                                        << "" << 10 << 0.001;
        // The character left of position 3 is the decimal point, which is passed over to the 2
        // before it, the units digit.
        QTest::newRow("after the point") << "12.345" << 3 << ""
                                         << "" << 10 << 1.0;
        // Position 6 is the end of the text, inside the suffix, so the last digit of the number
        // counts. The minus sign does not affect the step.
        QTest::newRow("sign and suffix") << "-120 V" << 6 << ""
                                         << " V" << 10 << 1.0;
        // The cursor is before the prefix, so the first digit after "0x" counts: the 1 in 1F4 has
        // the weight 16 * 16 = 256.
        QTest::newRow("in the prefix") << "0x1F4" << 0 << "0x"
                                       << "" << 16 << 256.0;
        QTest::newRow("hex digit") << "0x1F4" << 4 << "0x"
                                   << "" << 16 << 16.0;
        // Three digits follow the 1, so its weight is 1000; the comma must not be counted as a
        // digit.
        QTest::newRow("group separator") << "1,234" << 1 << ""
                                         << "" << 10 << 1000.0;
        // With no digit to point at, the step falls back to 1.
        QTest::newRow("no digit") << "-- V" << 2 << ""
                                  << " V" << 10 << 1.0;
    }
    void digitStepSize()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(QString, prefix);
        QFETCH(QString, suffix);
        QFETCH(int, base);
        QFETCH(double, step);
        // The leading colons are needed: this slot has the same name as the tested function and
        // would hide it. The same holds for clampDigitStep below.
        QCOMPARE(::digitStepSize(text, cursor, prefix, suffix, base, QStringLiteral(".")), step);
    }

    void clampDigitStep()
    {
        // The arguments are value, change, minimum and maximum. 0.5 - 1 would give -0.5, but a
        // step that would cross zero stops at zero; the next line shows the same from below.
        QCOMPARE(::clampDigitStep(0.5, -1, -1e12, 1e12), 0.0);
        QCOMPARE(::clampDigitStep(-0.5, 1, -1e12, 1e12), 0.0);
        // Starting from zero itself is not a crossing, so the step goes through in full. Otherwise
        // the value could never leave zero.
        QCOMPARE(::clampDigitStep(0, -1, -1e12, 1e12), -1.0);
        QCOMPARE(::clampDigitStep(999999999999.5, 1000, -1e12, 1e12), 1e12);
        // -5 - 10 = -15 lies below the minimum, so the result is the limit, -8.
        QCOMPARE(::clampDigitStep(-5, -10, -8, 8), -8.0);
    }

    void digitDoubleSpinBoxSteps()
    {
        DigitDoubleSpinBox box;
        // Fixes the decimal separator to a point, so the cursor positions used below do not depend
        // on the system's locale.
        box.setLocale(QLocale::c());
        // Must come before setValue: with Qt's default of 2 decimals, 12.345 would be rounded and
        // lose its last digit.
        box.setDecimals(3);
        box.setRange(-1e12, 1e12);
        box.setValue(12.345);
        QLineEdit *line = box.findChild<QLineEdit *>();
        // The cursor is right after the 4, so one step adds 0.01: 12.345 becomes 12.355 and the
        // cursor stays at the same digit.
        line->setCursorPosition(5);
        box.stepBy(1);
        QCOMPARE(box.value(), 12.355);
        QCOMPARE(line->cursorPosition(), 5);
        QVERIFY(!line->hasSelectedText());

        // The text grows in front of the cursor: it stays on its digit.
        box.setValue(99.5);
        // The cursor is after the second 9, the units digit. One step gives 100.5, whose integer
        // part is one character longer, so the cursor moves from 2 to 3 to stay behind the units.
        line->setCursorPosition(2);
        box.stepBy(1);
        QCOMPARE(box.value(), 100.5);
        QCOMPARE(line->cursorPosition(), 3);

        box.setValue(0.5);
        // At position 0 the units digit counts, so the step is 1. 0.5 - 1 would cross zero and
        // therefore ends at 0.
        line->setCursorPosition(0);
        box.stepBy(-1);
        QCOMPARE(box.value(), 0.0);
    }

    void chevronToggles()
    {
        EditorFixture f;
        // The fixture expands everything, so the tree is folded first to let the first click on
        // the chevron open the group.
        f.view.collapseAll();
        f.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.view));
        const QModelIndex group = f.model.index(0, 0);
        const QRect cell = f.view.visualRect(group);
        const QPoint chevron = ChevronDelegate::chevronRect(cell).center().toPoint();
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, chevron);
        QVERIFY(f.view.isExpanded(group));
        // A click elsewhere in the same cell, 40 pixels right of its centre, must not toggle the
        // group.
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, cell.center() + QPoint(40, 0));
        QVERIFY(f.view.isExpanded(group));
        // Mouse release on the chevron place of a leaf does nothing.
        const QModelIndex leaf = f.model.index(0, 0, group);
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {},
                          ChevronDelegate::chevronRect(f.view.visualRect(leaf)).center().toPoint());
        QVERIFY(f.view.isExpanded(group));
        // The point worked out while the group was closed still fits: the group is the first row,
        // and opening it moves only the rows below.
        QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, chevron);
        QVERIFY(!f.view.isExpanded(group));
        // The painting of both states runs (no branch lines).
        f.view.grab();
        f.view.expandAll();
        QVERIFY(!f.view.grab().isNull());
    }

    void f2AndFocusSelectText()
    {
        EditorFixture f;
        f.model.updateNodeValue(0x01, 1234);
        f.view.show();
        f.view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.view));
        QSignalSpy started(&f.view, &VarTreeView::editingStarted);
        QSignalSpy finished(&f.view, &VarTreeView::editingFinished);

        // The name cell in column 0 cannot be edited, so F2 there must neither open an editor nor
        // announce one.
        const QModelIndex name = f.value(QStringLiteral("Int")).siblingAtColumn(0);
        f.view.setCurrentIndex(name);
        QTest::keyClick(&f.view, Qt::Key_F2);
        QVERIFY(!f.view.indexWidget(name));
        QVERIFY(started.isEmpty());

        // Every request to edit an editable cell counts, a change of the current cell too.
        const QModelIndex value = f.value(QStringLiteral("Int"));
        f.view.setCurrentIndex(value);
        QCOMPARE(started.size(), 1);
        // Drops the signal caused by moving to the cell, so that the count after F2 belongs to the
        // key alone.
        started.clear();
        QTest::keyClick(&f.view, Qt::Key_F2);
        auto *spin = qobject_cast<QSpinBox *>(f.view.indexWidget(value));
        QVERIFY(spin);
        QLineEdit *line = spin->findChild<QLineEdit *>();
        QTRY_VERIFY(line->hasFocus());
        QTRY_COMPARE(line->selectedText(), QStringLiteral("1234"));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.at(0).at(0).value<QModelIndex>(), value);

        // Escape ends the edit without confirming. The signal must carry the same index that
        // editingStarted gave, so a listener can pair the two.
        QTest::keyClick(line, Qt::Key_Escape);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).value<QModelIndex>(), value);
        QVERIFY(!f.view.indexWidget(value));

        // Focus coming to an editor selects its whole text.
        QAbstractItemDelegate *delegate = f.view.itemDelegateForColumn(1);
        QLineEdit edit(QStringLiteral("hello"));
        // The delegate reacts as an event filter, so it can be tried on widgets that no view has
        // opened.
        edit.installEventFilter(delegate);
        QSpinBox spinner;
        spinner.setValue(42);
        spinner.installEventFilter(delegate);
        QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
        // The event is delivered directly, without the widgets being shown or really focused. The
        // selection is then polled for, because it need not be made while the event is being
        // handled.
        QApplication::sendEvent(&edit, &focusIn);
        QApplication::sendEvent(&spinner, &focusIn);
        QTRY_COMPARE(edit.selectedText(), QStringLiteral("hello"));
        QTRY_COMPARE(spinner.findChild<QLineEdit *>()->selectedText(), QStringLiteral("42"));
    }

    void visibleRows()
    {
        VarTreeModel model;
        // Makes four groups of ten. For i = 13 the register is R13 at address 0xe with "[GROUP
        // 2:B:3]": group number 13 / 10 + 1 = 2, letter 'A' + 1 and position 13 % 10 = 3.
        for (int i = 0; i < 40; ++i)
            addRegister(model, QStringLiteral("R%1").arg(i),
                        QStringLiteral("0x%1").arg(i + 1, 0, 16), "UINT", "SIZE16", QString(),
                        QStringLiteral("[GROUP %1:%2:%3]")
                            .arg(i / 10 + 1)
                            .arg(QChar(u'A' + i / 10))
                            .arg(i % 10));
        VarTreeView view;
        view.setModel(&model);
        view.resize(400, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy poll(&view, &VarTreeView::updatePollList);

        // With all groups closed only the four group rows are visible, and none of them is a leaf.
        QCOMPARE(view.visibleIndexes(0).size(), 4);
        QVERIFY(view.visibleLeafIndexes(0).isEmpty());
        view.expand(model.index(1, 0));
        // Opening a group changes which registers can be seen, so the view has to signal that the
        // poll list is due for an update.
        QVERIFY(!poll.isEmpty());
        const QModelIndexList leaves = view.visibleLeafIndexes(1);
        QCOMPARE(leaves.size(), 10);
        for (const QModelIndex &leaf : leaves) {
            QCOMPARE(leaf.column(), 1);
            QCOMPARE(leaf.parent(), model.index(1, 0));
        }
        // The 4 group rows and the 10 registers of the open group.
        QCOMPARE(view.visibleIndexes(1).size(), 14);

        // A hidden row is no longer visible, so 9 of the 10 registers remain. R10 is the first of
        // them, as group 2 starts at i = 10.
        view.setRowHidden(3, model.index(1, 0), true);
        QCOMPARE(view.visibleLeafIndexes(0).size(), 9);
        const QList<VarTreeNode *> nodes = view.visibleNodes(true);
        QCOMPARE(nodes.size(), 9);
        QCOMPARE(nodes.first()->name(), QStringLiteral("R10"));

        // Rows scrolled out of the viewport are not visible.
        view.resize(400, 150);
        view.expandAll();
        const int all = view.visibleLeafIndexes(0).size();
        // 40 registers less the hidden one would be 39. Fewer than that shows that rows outside
        // the smaller viewport are left out.
        QVERIFY(all > 0 && all < 39);

        // Through a proxy the nodes are the register model's.
        QSortFilterProxyModel proxy;
        proxy.setSourceModel(&model);
        view.setModel(&proxy);
        view.expandAll();
        const QList<VarTreeNode *> proxied = view.visibleNodes(false);
        QVERIFY(!proxied.isEmpty());
        // With false the group rows are included, so the first node is the first group. It is
        // compared by pointer, which proves that proxy indexes are mapped back to the register
        // model.
        QCOMPARE(proxied.first(), model.root()->children().first());
    }

    void columnsAreSetUpOnce()
    {
        VarTreeModel first;
        addRegister(first, "A", "0x01", "UINT");
        VarTreeModel second;
        addRegister(second, "B", "0x02", "UINT");
        VarTreeView view;
        // This call must also not use up the one-time setup, since the call after setModel still
        // has to do it.
        view.setupColumns(); // no model: nothing
        view.setModel(&first);
        view.expandAll();
        view.setupColumns();
        // The setup folds the tree, and the two checks of expansion rely on that: folded here
        // shows that the setup ran.
        QVERIFY(!view.isExpanded(first.index(0, 0)));
        QCOMPARE(view.header()->sectionResizeMode(2), QHeaderView::ResizeToContents);
        // Polled for because column 0 gets its stretch mode only later, not within setupColumns.
        QTRY_COMPARE(view.header()->sectionResizeMode(0), QHeaderView::Stretch);

        view.setModel(&second);
        view.expandAll();
        // The setup has already been done for this view, so a new model does not repeat it. The
        // tree staying expanded is the proof, as another run would fold it.
        view.setupColumns();
        QVERIFY(view.isExpanded(second.index(0, 0)));
    }
};

// The class is declared in a .cpp file, so the moc output has to be included at the end; without
// it the code for Q_OBJECT would be missing at link time.
QUAYSIGHT_TEST_MAIN(TestVarTreeView)
#include "tst_vartreeview.moc"

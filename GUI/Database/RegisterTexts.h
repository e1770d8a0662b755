#pragma once

#include "MaskOption.h"

#include <QAnyStringView>
#include <QList>
#include <QString>

#include <array>

// The texts a Reglist gives for one register, in one shared allocation: a register's node, its
// bit fields and its record share them, and a text left empty costs nothing. A list of 10^5
// registers would otherwise hold eleven strings a node and again a record. Copies share until
// one of them is changed. Texts of Latin-1 characters only, as most are, take a byte a character.
class RegisterTexts
{
public:
    enum Field : quint8 {
        Name,
        Address,
        Mask,
        MaskOpt,
        Property,
        Group,
        Format,
        Plot,
        Unit,
        Debug,
        Doc,
    };
    static constexpr int FieldCount = Doc + 1;

    RegisterTexts() = default;
    RegisterTexts(const RegisterTexts &other);
    RegisterTexts(RegisterTexts &&other) noexcept;
    RegisterTexts &operator=(const RegisterTexts &other);
    RegisterTexts &operator=(RegisterTexts &&other) noexcept;
    ~RegisterTexts();

    // Valid while this holds the texts unchanged.
    QAnyStringView view(Field field) const;
    QString text(Field field) const { return view(field).toString(); }
    void setText(Field field, const QString &text);
    // Every text at once, in Field order: a reader's one allocation for a register.
    void setTexts(const std::array<QString, FieldCount> &texts);

    const QList<MaskOption> &maskOptions() const;
    void setMaskOptions(const QList<MaskOption> &options);
    // The options to change in place; the other holders keep theirs.
    QList<MaskOption> &editMaskOptions();

    // Const, so that an assignment to one fails to compile rather than change a copy.
    const QString NAME() const { return text(Name); }
    const QString ADDRESS() const { return text(Address); }
    const QString MASK() const { return text(Mask); }
    const QString MASK_OPT() const { return text(MaskOpt); }
    const QString PROPERTY() const { return text(Property); }
    const QString GROUP() const { return text(Group); }
    const QString FORMAT() const { return text(Format); }
    const QString PLOT() const { return text(Plot); }
    const QString UNIT() const { return text(Unit); }
    const QString DEBUG() const { return text(Debug); }
    const QString DOC() const { return text(Doc); }

private:
    struct Data;
    void detach();

    Data *d = nullptr;
};

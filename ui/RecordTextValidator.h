#pragma once

#include <QValidator>

// What a name or user-defined field may hold. A ";" would shift the fields of its CSV line and a
// control character (C0, DEL, C1) would break a CSV or log line, so both are refused. A cell
// pasted from a spreadsheet ends in a line break; that one is dropped, not refused.
class TRecordTextValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;

    // A stored text as the editor shows it: what validate() refuses would block every keystroke,
    // so a ";" shows as "," and a control character as a space, as the CSV export writes them.
    static QString Editable(QString stored);
};

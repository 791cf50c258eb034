#pragma once

#include <QValidator>

// What a name or user-defined field may hold. A ";" would shift the fields of its CSV line and a
// control character (C0, DEL, C1) would break a CSV or log line, so both are refused. A cell
// pasted from a spreadsheet ends in a line break; that one is dropped, not refused.
class TRecordTextValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

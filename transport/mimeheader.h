#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>

// A structured MIME header value (Content-Type, Content-Disposition) as RFC 2045 and
// RFC 2231 write it: the value before the first ';' (lower case, trimmed) and the
// parameters by lower-case name. Quoted values are unquoted (a backslash before a
// quote or a backslash undone); continuations (name*0, name*1*, ...) are joined in
// their order; an extended value (name*=charset'language'%XX...) is percent-decoded
// and keeps its bytes (the charset is not converted). A parameter given both ways is
// taken from its extended form.
struct TMimeValue {
    QByteArray value;
    QMap<QByteArray, QByteArray> params;

    QByteArray Param(const QByteArray& name) const { return params.value(name); }
};

TMimeValue ParseMimeValue(QByteArrayView text);

// One header field of a block: the name up to the colon and the value after it
// (continuation lines joined), as RFC 5322 has it. The name is compared without
// regard to case; blanks around the value are the caller's to keep or trim.
struct THeaderField {
    QByteArray name;  // as written, without blanks before the colon
    QByteArray value; // everything after the colon
    bool Is(QByteArrayView fieldName) const { return name.compare(fieldName, Qt::CaseInsensitive) == 0; }
};

// Splits "Name: value" (or "Name:value", "Name : value"); false for a line without a
// colon or with a blank or control character inside the name.
bool SplitHeaderField(QByteArrayView line, THeaderField& field);

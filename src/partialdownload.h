// The part of a download that has arrived so far, kept on disk so that a retry, or the next
// start of the same session, can ask the server for the rest instead of the whole file.
//
// The bytes lie beside the destination under a name of their own, and only a complete file
// gets the destination's name: everything that looks for a finished download by its name
// (the product ini's signature, a delivered file already in the temp dir) can never take a
// partial one for it. Next to the bytes lies the validator the server sent with them (its
// ETag, else its Last-Modified). A continuation is asked for only with that validator, as
// If-Range, so a file that changed on the server meanwhile comes whole; without a
// validator the bytes cannot be trusted to belong to what the server has now, and the
// download starts from zero.
//
// The validator is written only after the bytes it vouches for have been cut back to the
// start of its reply, and replaced in one rename, so a crash at any moment leaves either
// bytes that belong to it or no validator at all.
#pragma once

#include <QByteArray>
#include <QString>

class PartialDownload
{
public:
    explicit PartialDownload(const QString &destination);

    QString destination() const { return m_Destination; }
    QString partPath() const;
    QString validatorPath() const;

    // The bytes that can be continued: the partial file's size when a validator belongs to
    // it, else 0.
    qint64 resumableBytes() const;
    QByteArray validator() const;
    // Notes the validator of the bytes written from now on; an empty one removes it.
    bool keepValidator(const QByteArray &validator);
    void forgetValidator();
    // Removes the partial file and its validator.
    void discard();
    // Gives the finished file the destination's name, replacing whatever had it.
    bool complete();

private:
    QString m_Destination;
};

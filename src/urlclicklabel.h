// A picture label that opens the maker's web site when pressed, the way a link would.
#pragma once

#include <QLabel>
#include <QString>

class UrlClickLabel : public QLabel
{
    Q_OBJECT
public:
    explicit UrlClickLabel(QWidget *parent);

    void setUrl(const QString &url);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    QString m_Url;
};

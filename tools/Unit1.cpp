#include "tools/Unit1.h"

#include "app/widgets.h"
#include "engine/spider.h"
#include "projects/line_file.h"
#include "projects/responsive.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace veltrane {

TForm1::TForm1(Windows& windows, QWidget* parent) : QDialog(parent), windows_(windows) {
    setObjectName(u"TForm1"_s);
    setWindowTitle(u"Robots.txt Preview"_s);
    setModal(true);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(u"Edit1"_s);
    Button1 = new QPushButton(u"Download"_s, this);
    Button1->setObjectName(u"Button1"_s);
    Button1->setAutoDefault(false);
    SynEdit1 = new LineNumberView(this);
    SynEdit1->setObjectName(u"SynEdit1"_s);
    SynEdit1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Button2 = new QPushButton(u"OK"_s, this);
    Button2->setObjectName(u"Button2"_s);
    Button2->setDefault(true);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(u"statusLabel"_s);
    statusLabel->setWordWrap(true);
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(Button2, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(u"Website:"_s, this));
    top->addWidget(Edit1, 1);
    top->addWidget(Button1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(statusLabel, 1);
    bottom->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(SynEdit1, 1);
    layout->addLayout(bottom);
    resize(640, 480);
}

QString httpSuggestion(const QString& typed, const QString& triedUrl) {
    const QString site = typed.trimmed();
    const bool bare = !site.contains(u"://"_s);
    if (!bare || !triedUrl.startsWith(u"https://"_s))
        return {};
    QString host = site;
    while (host.endsWith(u'/'))
        host.chop(1);
    return u"\nA site typed without http:// or https:// is tried over https. If it serves plain "
           u"http only, type http://"_s +
           host + u" and press Download."_s;
}

void TForm1::Button1Click() {
    SynEdit1->clear();
    statusLabel->clear();
    const std::string site = Edit1->text().toStdString();
    struct Fetched {
        QString text;
        QString url;   // where it was looked for
        QString error; // no answer, or a server error
    };
    const Fetched fetched = runResponsive([&site] {
        engine::Spider spider;
        spider.initialize(site);
        Fetched f;
        f.text = QString::fromUtf8(spider.fetchRobotsText());
        f.url = QString::fromStdString(spider.robotsUrl());
        f.error = QString::fromStdString(spider.robotsError());
        return f;
    });
    if (!fetched.text.isEmpty())
        SynEdit1->setLines(LineFile::splitLines(fetched.text));
    else if (fetched.url.isEmpty())
        statusLabel->setText(u"No site to look at."_s);
    else if (!fetched.error.isEmpty())
        statusLabel->setText(u"Could not fetch "_s + fetched.url + u": "_s + fetched.error +
                             httpSuggestion(Edit1->text(), fetched.url));
    else
        statusLabel->setText(u"No robots.txt at "_s + fetched.url + u": everything may be crawled."_s);
}

} // namespace veltrane

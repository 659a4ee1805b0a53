// qm-shots OUTDIR [LANG...]: a picture of every window in every language (or the ones named), saved as
// OUTDIR/<lang>-<scale>x/<window>.png, with a list of the texts each window cuts. The scale is
// QT_SCALE_FACTOR's (1 when unset). Runs on any platform plugin; tools/shots.sh runs it off screen.

#include "TextFit.h"
#include "WindowTour.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args[0].startsWith('-')) {
        std::fprintf(stderr, "usage: qm-shots OUTDIR [LANG...]\n");
        return 2;
    }
    QStringList langs = args.mid(1);
    if (langs.isEmpty()) langs = qm::tour::Languages();
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1") + "x";
    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "qm-shots: no temporary folder\n");
        return 1;
    }
    int shots = 0, cuts = 0;
    for (const QString& lang : langs) {
        const QString dir = args[0] + "/" + lang + "-" + scale;
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        qm::tour::VisitWindows(lang, work.path(), [&](const QString& name, QWidget& window) {
            const QString file = dir + "/" + name + ".png";
            if (!window.grab().save(file))
                std::fprintf(stderr, "qm-shots: cannot write %s\n", qPrintable(file));
            ++shots;
            for (const auto& cut : qm::tour::FindCutTexts(window, true)) {
                ++cuts;
                std::printf("%s-%s %s: %s cut (%s): \"%s\"\n", qPrintable(lang), qPrintable(scale),
                            qPrintable(name), qPrintable(cut.control), qPrintable(cut.why),
                            qPrintable(cut.text.left(60).replace('\n', ' ')));
            }
        });
    }
    std::printf("%d pictures in %s, %d cut texts\n", shots, qPrintable(args[0]), cuts);
    return 0;
}

/*
 * Hands the file to the first player program found and leaves it running on its own, with all
 * three standard streams on the null device.
 */
#include "core/gui/sound.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace vurd {

void PlaySoundAsync(const std::string& wavPath) {
    const QString path = QString::fromStdString(wavPath);
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    struct Player {
        const char* program;
        QStringList arguments;
    };
    const Player players[] = {{"aplay", {"-q", path}}, {"paplay", {path}}};
    for (const Player& player : players) {
        const QString program = QStandardPaths::findExecutable(player.program);
        // Only a player that is not installed leads on to the next one.
        if (program.isEmpty()) continue;
        QProcess process;
        process.setProgram(program);
        process.setArguments(player.arguments);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // Detached, the player outlives the local QProcess, whose destructor would otherwise kill
        // it on return.
        process.startDetached();
        return;
    }
}

}  // namespace vurd

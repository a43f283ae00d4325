/*
 * Searches the disk afresh at each call, keeping no result: a file lookup first needs the data
 * folder, then takes the first regular file found there or in its assets folder.
 */
#include "core/gui/data_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace vurd {

std::string FindDataDir() {
    QStringList candidates;
    if (QCoreApplication::instance() != nullptr) {
        candidates << QCoreApplication::applicationDirPath() + "/../share/vurd";
    }
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate + "/help").isDir()) return QDir::cleanPath(candidate).toStdString();
    }
    return {};
}

std::string DataFilePath(const std::string& name) {
    const QString dir = QString::fromStdString(FindDataDir());
    // An empty folder would otherwise turn "dogs.png" into "/dogs.png", a path at the root of the
    // file system.
    if (dir.isEmpty()) return {};
    const QString file = QString::fromStdString(name);
    for (const QString& path : {dir + "/" + file, dir + "/assets/" + file}) {
        if (QFileInfo(path).isFile()) return path.toStdString();
    }
    return {};
}

}  // namespace vurd

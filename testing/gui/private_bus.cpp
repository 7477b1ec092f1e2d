/*
 * Starts a dbus-daemon of the test's own: either a plain session bus, or one whose written
 * configuration listens in the temp folder, lets any name be owned, allows any send and looks for
 * services in a given folder. Start reads the address the daemon prints, and Connect and
 * StartService both use it, so they work only after that. The destructor ends services before the
 * daemon.
 */
#include "testing/gui/private_bus.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>

#include "testing/child_control.h"

namespace sorvel::testing {

PrivateBus::PrivateBus() { Start({QStringLiteral("--session")}); }

PrivateBus::PrivateBus(const QString& service_directory) {
  QTemporaryFile config(QDir::tempPath() + QStringLiteral("/sorvel-bus-XXXXXX.conf"));
  // The file stays on disk after `config` is gone; the destructor removes it by `config_file_`.
  config.setAutoRemove(false);
  if (!config.open()) {
    ADD_FAILURE() << "no bus configuration file could be written";
    return;
  }
  config_file_ = config.fileName();
  // toHtmlEscaped keeps characters such as & or < in the paths from breaking the XML.
  config.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n"
                   "  <type>session</type>\n"
                   "  <listen>unix:tmpdir=%1</listen>\n"
                   "  <servicedir>%2</servicedir>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n")
                   .arg(QDir::tempPath().toHtmlEscaped(), service_directory.toHtmlEscaped())
                   .toUtf8());
  config.close();
  Start({QStringLiteral("--config-file=") + config_file_});
}

void PrivateBus::Start(const QStringList& arguments) {
  // --nofork keeps the daemon as this QProcess's own child, so terminate() reaches it;
  // --print-address=1 writes the bus address to standard output.
  daemon_.start(QStringLiteral("dbus-daemon"),
                arguments + QStringList{QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  if (!daemon_.waitForStarted(10000)) {
    ADD_FAILURE() << "dbus-daemon could not be started (see README set-up)";
    return;
  }
  QDeadlineTimer deadline(10000);
  QByteArray line;
  // Reads in waits of 100 ms until a whole line has come or 10 s have passed, since the address
  // may arrive in pieces.
  while (!deadline.hasExpired() && !line.contains('\n')) {
    daemon_.waitForReadyRead(100);
    line += daemon_.readAllStandardOutput();
  }
  // After a timeout the address is empty and the test has failed; Connect then has no bus to
  // reach.
  address_ = QString::fromUtf8(line).trimmed();
  if (address_.isEmpty()) ADD_FAILURE() << "dbus-daemon printed no address";
}

PrivateBus::~PrivateBus() {
  // Connections are dropped first, while the daemon still answers them.
  for (const QString& name : connections_) QDBusConnection::disconnectFromBus(name);
  for (auto& service : services_) {
    service->terminate();
    // Each service gets 5 s after SIGTERM before it is killed.
    if (!service->waitForFinished(5000)) {
      service->kill();
      service->waitForFinished(5000);
    }
  }
  daemon_.terminate();
  if (!daemon_.waitForFinished(5000)) {
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  if (!config_file_.isEmpty()) QFile::remove(config_file_);
}

QDBusConnection PrivateBus::Connect(const QString& name) {
  // The name is kept so that the destructor can disconnect it.
  connections_.append(name);
  return QDBusConnection::connectToBus(address_, name);
}

bool PrivateBus::StartService(const QString& program, const QStringList& arguments, const QString& service) {
  auto process = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
  process->setProcessEnvironment(env);
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  // Tests stop services (SIGSTOP): a group of its own keeps a stopped one out
  // of the test's group, which the kernel hangs up when it becomes orphaned.
  // Without the test's group, it still ends with the test program.
  process->setChildProcessModifier([] {
    EnterOwnProcessGroup();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  });
  process->start(program, arguments);
  // A process that fails to start is dropped here and never kept in `services_`.
  if (!process->waitForStarted(10000)) return false;
  services_.push_back(std::move(process));
  // Numbering the watcher by the service count gives each call a connection name of its own.
  QDBusConnection watcher = Connect(QStringLiteral("private-bus-watcher-%1").arg(services_.size()));
  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired()) {
    // Polls every 20 ms for up to 10 s until the service has registered its name.
    if (watcher.interface() != nullptr && watcher.interface()->isServiceRegistered(service)) return true;
    QThread::msleep(20);
  }
  return false;
}

}  // namespace sorvel::testing

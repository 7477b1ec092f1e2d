/*
 * Runs D-Bus client scripts in child processes whose session bus is the given address, and pulls
 * test scripts out of the README. A PythonBusScript starts its process when it is built.
 * WaitForOutput and WaitForEnd spin a local Qt event loop, so that objects of this process keep
 * serving the bus meanwhile. Output drains the child's pipes into output_ and errors_, and the
 * other calls read the script's output through it. The destructor kills a script that is still
 * running.
 */
#include "testing/gui/python_bus_script.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTimer>
#include <string>

#include "testing/file_bytes.h"
#include "testing/test_paths.h"

namespace sorvel::testing {

bool RequirePythonDbus() {
  QProcess probe;
  probe.start(QString::fromLatin1(kSystemPython), {QStringLiteral("-c"), QStringLiteral("import dbus")});
  // A failed start, the 60 s timeout, a crash and a nonzero exit all count as dbus missing.
  const bool ok = probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
  if (!ok) ADD_FAILURE() << kSystemPython << " cannot import dbus (install python3-dbus, see README set-up)";
  return ok;
}

QString ReadmeScript(const QString& marker, const char* language) {
  const std::string readme = ReadFileBytes(SourceTree() / "README.md");
  const std::string open = std::string("```") + language + "\n";
  const size_t section = readme.find("\n## Automation\n");
  const size_t section_end = readme.find("\n## ", section + 1);
  for (size_t start = readme.find(open, section); section != std::string::npos && start < section_end;
       start = readme.find(open, start + 1)) {
    const size_t end = readme.find("\n```\n", start);
    if (end == std::string::npos) break;
    // The script runs from just after the opening fence up to and including the newline before the
    // closing fence: "```python\nprint(1)\n```\n" gives "print(1)\n".
    const QString script = QString::fromStdString(readme.substr(start + open.size(), end + 1 - start - open.size()));
    // The first block in the section that holds the marker wins; later blocks are not looked at.
    if (script.contains(marker)) return script;
  }
  ADD_FAILURE() << "no " << language << " script with " << marker.toStdString()
                << " in the README's automation section";
  return {};
}

PythonBusScript::PythonBusScript(const QString& address, const QString& script, const QStringList& arguments,
                                 bool shell) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
  env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
  if (shell) {
    // The python3 of a Debian shell: the system's, whatever else the tests' path holds.
    const QString folder = QFileInfo(QString::fromLatin1(kSystemPython)).path();
    env.insert(QStringLiteral("PATH"), folder + QStringLiteral(":") + env.value(QStringLiteral("PATH")));
  }
  process_.setProcessEnvironment(env);
  if (shell) {
    // With sh -c the word "sh" becomes $0, so the first of `arguments` is $1 in the script.
    process_.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + arguments);
  } else {
    process_.start(QString::fromLatin1(kSystemPython), QStringList{QStringLiteral("-c"), script} + arguments);
  }
}

PythonBusScript::~PythonBusScript() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(10000);
  }
}

QString PythonBusScript::Output() {
  // Reading empties the process's buffers, so each call adds to what earlier calls took, and later
  // calls keep returning the whole text.
  output_ += QString::fromUtf8(process_.readAllStandardOutput());
  errors_ += QString::fromUtf8(process_.readAllStandardError());
  return errors_.isEmpty() ? output_ : output_ + QStringLiteral("--\n") + errors_;
}

bool PythonBusScript::WaitForOutput(const QString& text, int timeout_ms) {
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(&process_, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
  QObject::connect(&process_, &QProcess::finished, &loop, &QEventLoop::quit);
  deadline.start(timeout_ms);
  // Each wake-up (new output, the end, or the deadline) re-reads the output. Once the process has
  // ended or the single-shot timer has fired, one last read decides, so output flushed just before
  // the end still counts.
  while (!Output().contains(text)) {
    if (process_.state() == QProcess::NotRunning || !deadline.isActive()) return Output().contains(text);
    loop.exec();
  }
  return true;
}

bool PythonBusScript::WaitForEnd(int timeout_ms) {
  if (process_.state() != QProcess::NotRunning) {
    QEventLoop loop;
    QObject::connect(&process_, &QProcess::finished, &loop, &QEventLoop::quit);
    // The single-shot timer bounds the wait. If the process has already ended, no loop runs.
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    loop.exec();
  }
  Output();
  return process_.state() == QProcess::NotRunning;
}

void PythonBusScript::Kill() {
  process_.kill();
  process_.waitForFinished(10000);
}

int PythonBusScript::ExitCode() const {
  // A crash or a kill gives -1, whatever exit code QProcess holds.
  return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

}  // namespace sorvel::testing

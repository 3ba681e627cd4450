// The client run as a separate process in its tests: its output, its exit status, and the
// same run as an unprivileged user when the tests run as root (for root, file permissions do
// not bind).
#pragma once

#include <QProcess>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace quorin {

struct TClientRun {
  int Status;
  std::string Out, Err;
};

inline TClientRun RunClient(const QStringList& Args, bool Unprivileged = false,
                            const QProcessEnvironment& Environment = QProcessEnvironment::systemEnvironment()) {
  QProcess P;
  P.setProcessEnvironment(Environment);
  if (Unprivileged && geteuid() == 0)
    P.start("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", QUORIN_CLI} + Args);
  else
    P.start(QUORIN_CLI, Args);
  EXPECT_TRUE(P.waitForFinished(120000)) << "quorin did not finish";
  return {P.exitCode(), P.readAllStandardOutput().toStdString(), P.readAllStandardError().toStdString()};
}

}  // namespace quorin

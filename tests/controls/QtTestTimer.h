// Fires a running timer once, as its interval ending would: tests of timed
// behaviour never wait.
#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <QTimerEvent>

#include <gtest/gtest.h>

inline void Fire(QTimer* timer) {
  ASSERT_TRUE(timer && timer->isActive());
  QTimerEvent tick(timer->timerId());
  QCoreApplication::sendEvent(timer, &tick);
}

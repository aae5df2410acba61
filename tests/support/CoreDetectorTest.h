#pragma once
// The fixture of a core workflow's tests against a virtual detector: the detector on a
// pseudo-terminal as the only port, a link to it (closed after each test), the built-in
// sensor types, the C locale, and every text as "T<number>" so a test sees which text a
// workflow chose without depending on a language file.

#include "DetectorPort.h"
#include "SGDComms.h"
#include "StUtils.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <utility>

class CoreDetectorTest : public ::testing::Test {
  protected:
    explicit CoreDetectorTest(sim::Options options = {}) : detector(std::move(options)) {}

    void SetUp() override {
        ASSERT_TRUE(detector.started);
        LastComPort = 0;
        SensorTypes = BuiltInSensorTypes();
        SetUserLocale(QLocale::c());
        for (int n = 1; n <= 600; ++n)
            SetLangText(n, QStringLiteral("T%1").arg(n));
    }
    void TearDown() override { link.ComClose(); }

    DetectorPort detector;
    sim::VirtualDetector& det = detector.det;
    TComSGD link;
};

#pragma once

// GUI tests: one local cloud for the whole test program, started before the web engine so the
// engine can map the service host to it, and fresh per-user directories (settings, data, the
// browser's profile) so a test never sees or touches the real user's.

#include <QAbstractButton>
#include <QCheckBox>
#include <QString>
#include <QStyle>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/model/AppModel.h"
#include "tests/localcloud/LocalCloudProcess.h"

namespace pelloran::testing {

// The test program's local cloud (started by its main(), which hands it to setSharedCloud()).
LocalCloudProcess& sharedCloud();
void setSharedCloud(LocalCloudProcess* cloud);

// Points the per-user directories (data, settings, cache) at fresh ones under `home`, so that
// the program never sees or touches the real user's. Before the application object exists.
void useFreshUserDirectories(const std::filesystem::path& home);

// A configuration that points the model at the shared cloud.
inline AppModelConfig cloudConfig(const std::string& appId = "test.pelloran.driver") {
    AppModelConfig config;
    config.origin = LocalCloudProcess::origin;
    config.connectTo = "127.0.0.1:" + std::to_string(sharedCloud().httpsPort());
    config.caFile = sharedCloud().caFile().string();
    config.appId = appId;
    return config;
}

// The named child of `root`; fails the test (and returns null) when there is none.
template <typename T = QWidget>
T* child(const QWidget& root, const char* name) {
    T* found = root.findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(found, nullptr) << "no widget named " << name;
    return found;
}

// A real click on a button (it must be shown and enabled to do anything): in its middle, or on
// the indicator of a toggle (whose row is wider than what it reacts to).
inline void click(const QWidget& root, const char* name) {
    auto* button = child<QAbstractButton>(root, name);
    if (!button) return;
    if (qobject_cast<QCheckBox*>(button)) {
        const int indicator =
            button->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button);
        QTest::mouseClick(button, Qt::LeftButton, {},
                          QPoint(indicator / 2 + 1, button->height() / 2));
        return;
    }
    QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace pelloran::testing

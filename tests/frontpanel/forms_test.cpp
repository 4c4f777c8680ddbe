// The forms in soft.uir and the program's callback tables name the same
// callbacks, every panel loads, and a missing or damaged file is refused.
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <fstream>
#include <set>

#include "panel_fixture.h"

namespace paneltest {
namespace {

std::set<std::string> callbacks_named_in_forms() {
    std::set<std::string> names;
    const QDir dir(QStringLiteral(KX_FORMS_DIR));
    for (const QString& file : dir.entryList({QStringLiteral("*.ui")})) {
        QFile f(dir.filePath(file));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        QXmlStreamReader xml(&f);
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("property") &&
                xml.attributes().value(QLatin1String("name")) == QLatin1String("callback")) {
                xml.readNextStartElement();
                names.insert(xml.readElementText().toStdString());
            }
        }
        EXPECT_FALSE(xml.hasError()) << file.toStdString();
    }
    return names;
}

std::set<std::string> callbacks_in_code() {
    std::set<std::string> names;
    for (const soft::CallbackTable& table : soft::callback_tables()) {
        for (int i = 0; i < table.count; ++i) names.insert(table.entries[i].name);
    }
    return names;
}

using FormsTest = PanelTest;

TEST_F(FormsTest, FormsAndCodeNameTheSameCallbacks) {
    EXPECT_EQ(callbacks_named_in_forms(), callbacks_in_code());
}

TEST_F(FormsTest, EveryPanelLoadsWithItsCallbacksBound) {
    ASSERT_EQ(soft::register_callbacks(), 0);
    for (int panel : {soft::MAIN, soft::WAIT, soft::INIT, soft::ABOUT}) {
        const int handle = LoadPanel(0, soft::kResourceFile, panel);
        EXPECT_GT(handle, 0) << "panel " << panel;
        if (handle > 0) DiscardPanel(handle);
    }
}

TEST_F(FormsTest, AMissingOrDamagedResourceFileIsRefused) {
    const std::string dir = ::testing::TempDir() + "damaged_uir";
    QDir().mkpath(QString::fromStdString(dir));
    std::ofstream(dir + "/soft.uir") << "this is no resource file";
    kxui_test::set_resource_dir(dir);
    EXPECT_LT(LoadPanel(0, "soft.uir", soft::MAIN), 0);
    EXPECT_LT(LoadPanel(0, "no-such.uir", soft::MAIN), 0);
    EXPECT_FALSE(soft::start_up());
    EXPECT_EQ(popups(), std::vector<std::string>{"ERROR / Error displaying Main Panel"});
    soft::state().main_panel_hndl = 0;
}

}  // namespace
}  // namespace paneltest

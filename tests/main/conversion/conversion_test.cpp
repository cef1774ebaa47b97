// CONVERTEDADOS and the step skeleton against the private PostgreSQL: the step table (unknown
// codes run nothing, unbuilt ones halt naming the step), the wait window with its place, the
// shared files and their counters, the kit prepared once, the legacy paths bound once, progress
// and its wrap, the open failure, the checked commit, the id offset and the value rules. The
// steps' own rows are tested in steps_test.cpp.
#include "main/conversion/conversion.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/window_position.h"
#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "platform/profile.h"
#include "support/upgrade_kit/upgrade_kit.h"
#include "tests/main/conversion/conversion_fixture.h"
#include "tests/support/common/fake_window.h"

namespace {

namespace ui = platform::ui;
namespace fs = std::filesystem;
using conversion_test::ConversionTest;
using conversion_test::Fields;
using conversion_test::Halted;

// A group record with id `id` and nothing else.
Fields group(int id) {
    // Only the id varies between calls, so the name follows it, e.g. group(7) holds ID 7 and NOME
    // "Grupo 7".
    return {{"ID", std::to_string(id)}, {"NOME", "Grupo " + std::to_string(id)}};
}

// Records with ids 1 to `count`, ascending, in the physical order writeLegacy keeps; groups(3)
// gives ids 1, 2, 3, and a count of zero or less gives an empty list.
std::vector<Fields> groups(int count) {
    std::vector<Fields> all;
    for (int id = 1; id <= count; ++id) {
        all.push_back(group(id));
    }
    return all;
}

// ---- The step table -----------------------------------------------------------------------------

// The whole step table: every code, ascending, and for every row whether its own guard ends
// the step when its rows are there. A row missing, added or changed fails here.
TEST(StepTable, ListsEveryCodeAscendingAndWhichStepsGuardThemselves) {
    // One expected row of the table: the step code and what stepGuarded must answer for it.
    struct Row {
        int code;
        bool guarded;
    };
    const std::vector<Row> expected = {
        {220, false}, {224, false}, {251, false}, {401, false}, {402, false}, {404, false},
        {408, false}, {415, false}, {436, false}, {439, false}, {446, false}, {481, false},
        {482, true},  {483, true},  {484, true},  {485, true},  {486, true},  {491, false},
    };
    // The size is asserted first so the indexed loop below never reads past the end of `codes`
    // when the table shrinks.
    const std::vector<int>& codes = conversion::stepCodes();
    ASSERT_EQ(codes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Each failure inside the loop is labelled with the code it concerns.
        SCOPED_TRACE(expected[i].code);
        EXPECT_EQ(codes[i], expected[i].code);
        EXPECT_EQ(conversion::stepGuarded(expected[i].code), expected[i].guarded);
    }
    // A code outside the table is no step, so nothing guards it.
    EXPECT_FALSE(conversion::stepGuarded(999));
}

// 999 is not in the step table, so the call only shows the wait window and closes it, sending no
// statement.
TEST_F(ConversionTest, UnknownCodeOpensAndClosesTheWindowAndSendsNothing) {
    conversion::CONVERTEDADOS(999);
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(ui_.events(),
              (std::vector<std::string>{"wait Aguarde o Processamento...", "wait closed"}));

    // The layout is compared whole: the title, the 260 by 43 size, an empty text control for the
    // action and a progress bar ranging from 0 to 1000.
    ui::WindowLayout expected;
    expected.title = "Aguarde o Processamento...";
    expected.width = 260;
    expected.height = 43;
    expected.controls = {ui::text(conversion::kActionControl, "", 11, 9, 236, 10),
                         ui::progressBar(conversion::kProgressControl, 0, 1000, 10, 29, 238, 8)};
    // Asserted so that waits()[0] below is valid.
    ASSERT_EQ(ui_.waits().size(), 1u);
    EXPECT_EQ(ui_.waits()[0].layout, expected);
}

// ---- Shared files -------------------------------------------------------------------------------

std::vector<tav00::SharedFile*> conversionSharedFiles() {
    // Fourteen files, the count the test below checks with a vector of 14 ones.
    return {&tav00::ccusto(),    &tav00::colaborador(), &tav00::ctp(),   &tav00::detnatureza(),
            &tav00::diret(),     &tav00::empresa(),     &tav00::forne(), &tav00::itens_e(),
            &tav00::motorista(), &tav00::municipio(),   &tav00::osreq(), &tav00::pcpsetor(),
            &tav00::sql(),       &tav00::veiculo()};
}

TEST_F(ConversionTest, SharedFilesAreOpenWhileTheStepRunsAndClosedAfter) {
    std::vector<int> usesDuringStep;
    // The observer fires while the step runs; only its first call is recorded, taking each file's
    // use count then, with -1 for a file that is not open so that it cannot pass as 1. If the
    // observer never fires, the vector stays empty and the expectation fails.
    conversion::setProgressObserver([&](std::string_view, long) {
        if (usesDuringStep.empty()) {
            for (tav00::SharedFile* shared : conversionSharedFiles()) {
                usesDuringStep.push_back(shared->file().isOpen() ? shared->uses() : -1);
            }
        }
    });
    // No grupo file is written here; the test checks only the shared files around the step.
    conversion::CONVERTEDADOS(482);
    EXPECT_EQ(usesDuringStep, std::vector<int>(14, 1));
    for (tav00::SharedFile* shared : conversionSharedFiles()) {
        EXPECT_EQ(shared->uses(), 0) << shared->file().name();
        EXPECT_FALSE(shared->file().isOpen()) << shared->file().name();
    }
    // The fixture's system folder starts without diret.tps, so its presence shows the run created
    // it.
    EXPECT_TRUE(fs::exists(system() / "diret.tps"));  // created when missing
}

// The file is taken twice before the run with an open function that counts its calls; a count of 1
// shows the second use did not open it again.
TEST_F(ConversionTest, SharedFileAlreadyInUseIsNeitherReopenedNorClosed) {
    tav00::SharedFile& empresa = tav00::empresa();
    int opens = 0;
    auto open = [&opens](platform::rf::RecordFile& file) {
        ++opens;
        file.open();
    };
    empresa.use(open);
    empresa.use(open);
    // The run must leave a file already in use alone: not opened again, not released, so it stays
    // open with 2 uses.
    conversion::CONVERTEDADOS(999);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(empresa.uses(), 2);
    EXPECT_TRUE(empresa.file().isOpen());
    // The two releases balance the two uses above, since the shared file outlives this test.
    empresa.release();
    empresa.release();
}

// ---- Kit and legacy paths -----------------------------------------------------------------------

TEST_F(ConversionTest, KitIsPreparedOnceWithEveryLabelledLegacyFile) {
    // One call with an unknown code is enough to prepare the kit.
    conversion::CONVERTEDADOS(999);
    upgrade_kit::Settings kit = upgrade_kit::settings();
    EXPECT_EQ(kit.upgradePath, "../dados");
    EXPECT_EQ(kit.options["BadFile"], 0);
    EXPECT_EQ(kit.options["SPCreate"], 1);
    EXPECT_EQ(kit.drivers, std::vector<std::string>{"Tps"});
    EXPECT_EQ(kit.ignored, std::vector<std::string>{"AllFiles"});
    // The expected prefix and label of every kit file, in the order they must appear.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"st", "st"},        {"sti", "sticms"},     {"nf", "nf"},           {"tra", "transp"},
        {"nfd", "nfd"},      {"os", "os"},          {"car", "cargas"},      {"gru", "grupo"},
        {"ven", "vendedor"}, {"soc", "socios"},     {"forpag", "formapag"}, {"pra", "prazopag"},
        {"pauta", "pauta"},  {"pauxpro", "pauxpro"}};
    ASSERT_EQ(kit.files.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(kit.files[i].prefix, expected[i].first);
        EXPECT_EQ(kit.files[i].label, expected[i].second);
        EXPECT_EQ(kit.files[i].flags, 201);
        // The declaration is compared by address, so it must be the very one the legacy lookup
        // returns for that prefix.
        EXPECT_EQ(kit.files[i].decl, &legacy::findLegacyFile(expected[i].first)->declaration());
    }

    // A second call does not set the options again.
    upgrade_kit::wx_SetOption("BadFile", 7);
    conversion::CONVERTEDADOS(999);
    EXPECT_EQ(upgrade_kit::settings().options["BadFile"], 7);
    upgrade_kit::wx_SetOption("BadFile", 0);
}

// The bound path is relative, and the working folder is work/, so "../dados/grupo.tps" lands in
// this test's dados/.
TEST_F(ConversionTest, LegacyPathsAreBoundAtTheFirstCallOnly) {
    conversion::CONVERTEDADOS(999);
    EXPECT_EQ(conversion::legacyFile("GRU").name(), "../dados/grupo.tps");
    // A different path written to the Dados section after the first call must not be picked up by
    // the second.
    ASSERT_TRUE(platform::profile::write("tavolen.ini", "Dados", "GRU", "/srv/outro/grupo.tps"));
    conversion::CONVERTEDADOS(999);
    EXPECT_EQ(conversion::legacyFile("GRU").name(), "../dados/grupo.tps");
}

// ---- The window ---------------------------------------------------------------------------------

// A ui whose wait windows also report and take a place on the screen.
class PlacedUi : public tavolen_test::FakeUi {
  public:
    // The window starts at x 5, y 6, with the layout's 260 by 43 size and all three flags false;
    // these are the values the first run saves.
    tavolen_test::FakeWindow window{{5, 6, 260, 43}, false, false, false};

    // The base wait window still records texts, progress and closing; the wrapper adds the screen
    // place.
    std::unique_ptr<ui::WaitWindow> showWait(const ui::WindowLayout& layout) override {
        return std::make_unique<PlacedWait>(FakeUi::showWait(layout), window);
    }

  private:
    // Implements both interfaces: wait-window calls go to the recorded inner window, place calls
    // to the shared FakeWindow.
    class PlacedWait final : public ui::WaitWindow, public ui::Window {
      public:
        PlacedWait(std::unique_ptr<ui::WaitWindow> inner, tavolen_test::FakeWindow& window)
            : inner_(std::move(inner)), window_(window) {}
        std::string text(int id) const override { return inner_->text(id); }
        void setText(int id, std::string_view text) override { inner_->setText(id, text); }
        void setEnabled(int id, bool enabled) override { inner_->setEnabled(id, enabled); }
        void setRange(int id, int low, int high) override { inner_->setRange(id, low, high); }
        void setProgress(int id, int value) override { inner_->setProgress(id, value); }
        Geometry geometry() const override { return window_.geometry(); }
        void setGeometry(const Geometry& g) override { window_.setGeometry(g); }
        bool isMaximized() const override { return window_.isMaximized(); }
        void setMaximized(bool maximized) override { window_.setMaximized(maximized); }
        bool isMinimized() const override { return window_.isMinimized(); }
        bool isResizable() const override { return window_.isResizable(); }

      private:
        std::unique_ptr<ui::WaitWindow> inner_;
        // Held by reference: the FakeWindow belongs to PlacedUi, which must outlive every
        // PlacedWait it returns.
        tavolen_test::FakeWindow& window_;
    };
};

TEST_F(ConversionTest, WindowPlaceIsKeptInSectionConverte) {
    PlacedUi placed;
    tavolen_test::ScopedUi scoped(placed);
    auto entry = [](const char* key) {
        return platform::profile::read("tavolen.ini", "Converte", key, "<none>");
    };

    // With nothing saved in section Converte, the window is not moved (no calls on it), and its
    // place 5, 6, not maximized, is then saved.
    conversion::CONVERTEDADOS(999);  // nothing saved yet: left where it is, then saved
    EXPECT_TRUE(placed.window.calls().empty());
    EXPECT_EQ(entry("XPosit"), "5");
    EXPECT_EQ(entry("YPosit"), "6");
    EXPECT_EQ(entry("Maximize"), "No");

    // Only XPosit changes, so the next run moves the window to x 30 while keeping the saved y 6
    // and the layout's size.
    ASSERT_TRUE(platform::profile::write("tavolen.ini", "Converte", "XPosit", "30"));
    conversion::CONVERTEDADOS(999);
    EXPECT_EQ(placed.window.geometry(), (ui::Window::Geometry{30, 6, 260, 43}));
}

TEST_F(ConversionTest, WindowShowsTheCaptionAndTheProgress) {
    // Three records, so the last progress shown must be 3.
    writeLegacy(legacy::grupo(), "grupo", groups(3));
    conversion::CONVERTEDADOS(482);
    ASSERT_EQ(ui_.waits().size(), 1u);
    const tavolen_test::ShownWait wait = ui_.waits()[0];
    // The action text is set once, to the step's caption.
    EXPECT_EQ(wait.texts, (std::vector<std::pair<int, std::string>>{
                              {conversion::kActionControl, "Convertendo Grupo..."}}));
    ASSERT_FALSE(wait.progress.empty());
    EXPECT_EQ(wait.progress.back(), std::make_pair(conversion::kProgressControl, 3));
    EXPECT_TRUE(wait.closed);
}

// ---- Progress -----------------------------------------------------------------------------------

TEST_F(ConversionTest, ProgressCountsEachRecordAndWrapsAfter999) {
    // The number of legacy records written, and the last value the progress bar must show for
    // them.
    struct Case {
        int records;
        int progress;
    };
    // 999 records show 999, 1000 show 1 and 1001 show 2: the bar counts up to 999 and starts again
    // at 1.
    const Case cases[] = {{999, 999}, {1000, 1}, {1001, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        // Clears the previous case's rows so the count at the end matches this case alone.
        exec("DELETE FROM gestao.grupo");
        writeLegacy(legacy::grupo(), "grupo", groups(c.records));
        std::vector<std::pair<std::string, long>> told;
        conversion::setProgressObserver(
            [&](std::string_view caption, long records) { told.emplace_back(caption, records); });
        // A fresh ui per case, so waits()[0] is this case's window and not an earlier one.
        tavolen_test::FakeUi fresh;
        tavolen_test::ScopedUi scoped(fresh);
        conversion::CONVERTEDADOS(482);

        // The observer is told once with 0 at the start and once per record, so 1000 records give
        // 1001 calls.
        ASSERT_EQ(told.size(), static_cast<std::size_t>(c.records) + 1);
        EXPECT_EQ(told.front(), std::make_pair(std::string("Convertendo Grupo..."), 0L));
        EXPECT_EQ(told.back().second, c.records);
        ASSERT_EQ(fresh.waits().size(), 1u);
        EXPECT_EQ(fresh.waits()[0].progress.back().second, c.progress);
        EXPECT_EQ(value("SELECT count(*) FROM gestao.grupo"), std::to_string(c.records));
    }
}

// ---- Failures -----------------------------------------------------------------------------------

// The guarded open returns 52 for a file this thread has open already: the step halts on it.
TEST_F(ConversionTest, OpenThatLeavesAnErrorHaltsNamingCodeAndPath) {
    writeLegacy(legacy::grupo(), "grupo", groups(2));
    // Without this first call the paths are not bound and legacyFile("GRU") would not yet name the
    // dados/ file.
    conversion::CONVERTEDADOS(999);  // binds the paths
    platform::rf::RecordFile& file = conversion::legacyFile("GRU");
    // Opening the file here is what makes the step's guarded open fail with 52.
    ASSERT_TRUE(file.open());
    Halted halt = halted([] { conversion::CONVERTEDADOS(482); });
    // Closed before the checks so a failing expectation does not leave the file open for the next
    // test.
    file.close();
    EXPECT_EQ(halt.code, 1);
    EXPECT_EQ(halt.text, "Erro 52 ao abrir ../dados/grupo.tps");
    // The halt came before any row was inserted, and every shared file was still released.
    EXPECT_EQ(value("SELECT count(*) FROM gestao.grupo"), "0");
    for (tav00::SharedFile* shared : conversionSharedFiles()) {
        EXPECT_EQ(shared->uses(), 0);
    }
}

// ---- A step that also changes a legacy file

// A step of the shape of the ones that shift references in a legacy file: one database row, and
// every load's carrier moved by the offset, the file changed in place. With `unfinished`, it
// does what the framework asks of such a step: no row, and only the files not changed yet.
void shiftCarriers() {
    // An unfinished run means an earlier attempt committed to the database but did not finish the
    // legacy file; its offset is reused so the file is shifted by the same amount the database
    // rows were.
    std::optional<conversion::UnfinishedRun> earlier = conversion::unfinishedRun();
    conversion::runState().offset = earlier ? earlier->offset : 1000;
    conversion::beginTransaction();
    conversion::LegacyChange loads("CAR");
    // The database row is only inserted on a fresh run; after a crash past the database COMMIT it
    // is there already.
    if (!earlier) {
        conversion::executeOrHalt("INSERT INTO gestao.grupo (id_grupo, id_empresa) VALUES (1, 1);",
                                  "/gestao.grupo");
    }
    // After a crash past the file's commit the file is already changed, so it is skipped and
    // carriers are not shifted twice.
    if (!loads.alreadyChanged()) {
        platform::rf::RecordFile& file = loads.file();
        ASSERT_TRUE(file.setOrder());
        while (file.next()) {
            platform::rf::Record& r = file.record();
            // Each carrier moves by the offset: with 1000, 5 becomes 1005 and 7 becomes 1007.
            r.setInt(r.field("ID_TRANSPORTADOR"),
                     r.integer("ID_TRANSPORTADOR") + conversion::runState().offset);
            ASSERT_TRUE(file.put());
        }
    }
    // Commits the database and the legacy file; the hook set by the test is called between these
    // commits with the stage numbers.
    conversion::commitTransaction("/cargas");
}

// Caught only by the test below, so a throw from the hook ends the run the way a crash would.
struct StandIn {};  // what the hook throws for a crash

TEST_F(ConversionTest, ACrashBetweenTheDatabaseAndTheLegacyFileIsCompletedOnceByTheNextRun) {
    const std::vector<Fields> loads = {{{"ID", "1"}, {"ID_TRANSPORTADOR", "5"}},
                                       {{"ID", "2"}, {"ID_TRANSPORTADOR", "7"}}};
    struct Case {
        int crashAt;  // 0: no crash; 1: after the database COMMIT; 2: after the file's commit
    };
    for (const Case c : {Case{0}, Case{1}, Case{2}}) {
        SCOPED_TRACE(c.crashAt);
        // Clears the rows and the step record left by the previous case.
        exec("DELETE FROM gestao.grupo; DELETE FROM tavolen.conversao_etapa");
        // Rewritten each case so the carriers start again at 5 and 7.
        writeLegacy(legacy::cargas(), "cargas", loads);
        conversion::CONVERTEDADOS(999);  // binds the paths
        // The hook throws only at the stage matching the case; with crashAt 0 it never throws.
        conversion::setBetweenCommitsHook([&](int stage) {
            if (stage == c.crashAt) {
                throw StandIn{};
            }
        });
        try {
            // Inside the try so the run scope is destroyed while the throw unwinds.
            conversion::RunScope run(408, nullptr);
            shiftCarriers();
        } catch (const StandIn&) {
        }
        conversion::setBetweenCommitsHook({});
        // A crash at either stage leaves the step marked with its legacy work pending; a clean run
        // does not.
        EXPECT_EQ(value("SELECT legado_pendente FROM tavolen.conversao_etapa"),
                  c.crashAt == 0 ? "f" : "t");
        {
            // The next run: the version update and --step see the step as one to complete.
            EXPECT_EQ(conversion::lastApplied(408)->legacyPending, c.crashAt != 0);
            // The step runs again only when a crash left it pending; afterwards every case must
            // look the same.
            conversion::RunScope run(408, nullptr);
            if (c.crashAt != 0) {
                shiftCarriers();
            }
        }
        // One step record, no longer pending, with the offset 1000 kept from the first attempt.
        EXPECT_EQ(value("SELECT count(*) || '/' || bool_or(legado_pendente) || '/' || "
                        "max(deslocamento) FROM tavolen.conversao_etapa"),
                  "1/false/1000");
        EXPECT_EQ(value("SELECT count(*) FROM gestao.grupo"), "1");
        platform::rf::RecordFile file(legacy::cargas(), (dados() / "cargas.tps").string());
        ASSERT_TRUE(file.open());
        std::vector<std::int64_t> carriers;
        ASSERT_TRUE(file.setOrder());
        while (file.next()) {
            carriers.push_back(file.record().integer("ID_TRANSPORTADOR"));
        }
        EXPECT_EQ(carriers, (std::vector<std::int64_t>{1005, 1007})) << "changed once, and only once";
    }
}

TEST_F(ConversionTest, CommitThatDidNotCommitHalts) {
    conversion::RunScope run(482, nullptr);
    conversion::beginTransaction();
    conversion::runState().statement =
        "INSERT INTO gestao.grupo (id_grupo, id_empresa) VALUES (1, 1);";
    // The lambda gives the context a halt would end with; here the row succeeds.
    conversion::executeRow([] { return std::string("/gestao.grupo /Id: 1"); });
    // Division by zero fails on the server; the transaction is aborted, so the later COMMIT cannot
    // commit the row sent before it.
    tav00::QUERYSQL("SELECT 1/0");  // an unchecked statement fails: the transaction is aborted
    // The checked commit halts: its message mentions ROLLBACK and ends with the context passed in.
    Halted halt = halted([] { conversion::commitTransaction("/gestao.grupo"); });
    EXPECT_EQ(halt.code, 1);
    EXPECT_NE(halt.text.find("ROLLBACK"), std::string::npos) << halt.text;
    EXPECT_TRUE(halt.text.ends_with("/gestao.grupo")) << halt.text;
    EXPECT_EQ(value("SELECT count(*) FROM gestao.grupo"), "0");

    // Without a live transaction there is nothing to commit either.
    Halted idle = halted([] { conversion::commitTransaction("/gestao.grupo"); });
    EXPECT_EQ(idle.code, 1);

    // The statement set above is still in runState, so this executeRow inserts the same row again,
    // now in a transaction that commits.
    conversion::beginTransaction();
    conversion::executeRow([] { return std::string(); });
    conversion::commitTransaction("/gestao.grupo");
    EXPECT_EQ(value("SELECT count(*) FROM gestao.grupo"), "1");
}

TEST_F(ConversionTest, FailingRowHaltsWithTheServersMessageAndRollsBack) {
    conversion::RunScope run(482, nullptr);
    conversion::beginTransaction();
    conversion::runState().statement =
        "INSERT INTO gestao.grupo (id_grupo, id_empresa) VALUES (1, 1);";
    conversion::executeRow([] { return std::string(); });
    // The INSERT omits id_empresa, so the server rejects it; the halt starts with the server's
    // "ERROR:", names the column and ends with the row's context.
    conversion::runState().statement = "INSERT INTO gestao.grupo (id_grupo) VALUES (2);";
    Halted halt =
        halted([] { conversion::executeRow([] { return std::string("/gestao.grupo /Id: 2"); }); });
    EXPECT_EQ(halt.code, 1);
    EXPECT_EQ(halt.text.find("ERROR:"), 0u) << halt.text;
    EXPECT_NE(halt.text.find("id_empresa"), std::string::npos) << halt.text;
    EXPECT_TRUE(halt.text.ends_with("/gestao.grupo /Id: 2")) << halt.text;
    // The halt rolls back: ROLLBACK is the last statement sent, no transaction is left open and
    // the first row is gone too.
    EXPECT_EQ(sent_.back(), "ROLLBACK;");
    EXPECT_EQ(tav00::transactionState(), tav00::TransactionState::Idle);
    EXPECT_EQ(value("SELECT count(*) FROM gestao.grupo"), "0");
}

// ---- Id offset and value rules ------------------------------------------------------------------

TEST(IdOffset, MovesPastTheLargestIdInWholeTenThousands) {
    struct Case {
        const char* largest;
        std::int64_t offset;
    };
    // Zero gives 0; any other largest id, even a negative one, gives the smallest whole ten
    // thousand above it: 9999 gives 10000, 10000 gives 20000, 123456 gives 130000.
    const Case cases[] = {
        {"", 0},
        {"0", 0},
        {"1", 10000},
        {"9999", 10000},
        {"10000", 20000},
        {"10001", 20000},
        {"19999.99", 20000},
        {"0.5", 10000},
        {"123456", 130000},
        {"-5", 10000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(conversion::idOffsetFor(platform::Decimal::fromText(c.largest)), c.offset)
            << c.largest;
    }
}

TEST(ValueRules, WriteEachKindOfValueAsTheStatementNeedsIt) {
    using conversion::ValueList;
    // The numbers are passed into the cases because the cases are plain function pointers and
    // cannot capture.
    const auto day = *platform::calendar::dayNumber(2012, 8, 16);
    const auto time = *platform::calendar::timeNumber(14, 5, 30);
    struct Case {
        // Only lambdas with no captures convert to this pointer type.
        void (*write)(ValueList&, platform::calendar::DayNumber, platform::calendar::TimeNumber);
        const char* expected;
    };
    // Decimals drop trailing zeros, text is written as E'...' with quotes doubled and blanks kept,
    // a zero date is NULL, a time keeps hours and minutes only, zeroIsNull writes zero or empty as
    // NULL, zeroIsNullCode writes a blank or "0" as NULL and quotes anything else, and literal
    // writes its text as given.
    const Case cases[] = {
        {[](ValueList& v, auto, auto) { v.integer(-3).integer(255); }, "-3, 255"},
        {[](ValueList& v, auto, auto) {
             v.decimal(*platform::Decimal::parse("12.50"))
                 .decimal(*platform::Decimal::parse("100.00"))
                 .decimal(*platform::Decimal::parse("-3.75"));
         },
         "12.5, 100, -3.75"},
        {[](ValueList& v, auto, auto) { v.real(0.1); }, "0.1"},
        {[](ValueList& v, auto, auto) { v.text("D'Ávila  "); }, "E'D''Ávila  '"},
        {[](ValueList& v, auto, auto) { v.text("   "); }, "E'   '"},  // blanks kept whole
        {[](ValueList& v, auto d, auto) { v.date(d).date(0); }, "'2012-08-16', NULL"},
        {[](ValueList& v, auto, auto t) { v.timeOfDay(t).timeOfDay(0); }, "'14:05', '00:00'"},
        {[](ValueList& v, auto, auto) {
             v.zeroIsNull("0").zeroIsNull("0.00").zeroIsNull("7").zeroIsNull("");
         },
         "NULL, NULL, 7, NULL"},
        {[](ValueList& v, auto, auto) {
             v.zeroIsNullCode(" ").zeroIsNullCode("0").zeroIsNullCode("A").zeroIsNullCode("'");
         },
         "NULL, NULL, E'A', E''''"},
        {[](ValueList& v, auto, auto) { v.literal("null").literal("0"); }, "null, 0"},
    };
    for (const Case& c : cases) {
        // ValueList appends to `out`, separating values with ", " but putting no separator right
        // after the opening parenthesis.
        std::string out = "(";
        ValueList values(out);
        c.write(values, day, time);
        EXPECT_EQ(out, std::string("(") + c.expected);
    }
}

// runState throws outside a run scope, and a second run scope cannot open while one is alive; the
// failed second one leaves the first's code 1 in place.
TEST(Skeleton, PiecesNeedARun) {
    EXPECT_THROW(conversion::runState(), std::logic_error);
    conversion::RunScope run(1, nullptr);
    EXPECT_THROW(conversion::RunScope(2, nullptr), std::logic_error);
    EXPECT_EQ(conversion::runState().code, 1);
}

}  // namespace

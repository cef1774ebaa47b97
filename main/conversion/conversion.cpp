// CONVERTEDADOS, PREPARAUPGRADE and the step table; see conversion.h. The run itself (state,
// progress, the statements) is step.cpp; the steps are main/steps/.
//
// Design notes
//  1. Process-wide state, each made once and never undone: the legacy paths (bound at the first
//     call, bindLegacyPaths in step.cpp) and the kit's preparation (PREPARAUPGRADE's first
//     call). A first call that halts before finishing them leaves them to the next call.
//  2. Per call: the run (RunScope: status line, progress, id offset, statement buffer, all
//     cleared), the wait window (ConversionWindow) and one use of every shared file
//     (SharedFilesInUse). They are set up in the order 2, 3, 4 of the procedure (window
//     structure, shared files, window shown with its saved place) and undone in the order 6, 7
//     (shared files released in the order they were taken, then the place saved and the window
//     closed). The undoing is done by destructors, so that a halt that returns by throwing (a
//     test's) still leaves every counter as it found it.
#include "main/conversion/conversion.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "common/file_open.h"
#include "common/window_position.h"
#include "main/conversion/step.h"
#include "main/legacy/legacy_files.h"
#include "main/steps/steps.h"
#include "platform/decimal.h"
#include "platform/sql.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "support/tav00/tav00.h"
#include "support/upgrade_kit/upgrade_kit.h"

namespace conversion {

namespace {

namespace ui = platform::ui;

// ---- The step table -----------------------------------------------------------------------------

struct StepEntry {
    int code;
    std::string_view caption;  // the first caption the step shows
    void (*run)();             // runs the step
    bool guarded;              // its own guard ends it when its rows are there
};

// Ascending by code.
constexpr StepEntry kSteps[] = {
    {220, "Lançando o detalhamento das naturezas...", &steps::detnatureza, false},
    {224, "Convertendo setores do PCP...", &steps::pcpsetor, false},
    {251, "Convertendo lançamentos caixa/bancos...", &steps::lanctos, false},
    {401, "Convertendo ST...", &steps::st, false},
    {402, "Convertendo Notas Fiscais...", &steps::nf, false},
    {404, "Convertendo Técnicos para Colaboradores...", &steps::colaborador, false},
    {408, "Convertendo Transportadores para Fornecedores...", &steps::fornecedor, false},
    {415, "Convertendo Ordem de Serviços...", &steps::os, false},
    {436, "Convertendo Id/Código TES nas Entradas...", &steps::entradasTes, false},
    {439, "Atualizando código do TES no movimento do estoque das entradas...",
     &steps::estmovtoTes, false},
    {446, "Atualizando código do TES no itens das entradas...", &steps::itensTes, false},
    {481, "Convertendo Carga...", &steps::carga, false},
    {482, "Convertendo Grupo...", &steps::grupo, true},
    {483, "Convertendo Vendedor...", &steps::vendedor, true},
    {484, "Convertendo Socios...", &steps::socios, true},
    {485, "Convertendo Forma Pagamento...", &steps::formapag, true},
    {486, "Convertendo Pauta...", &steps::pauta, true},
    {491, "Atualizando Id_os do Serviço...", &steps::servico, false},
};

const StepEntry* findStep(int code) {
    for (const StepEntry& entry : kSteps) {
        if (entry.code == code) {
            return &entry;
        }
    }
    return nullptr;
}

// ---- The wait window ----------------------------------------------------------------------------

ui::WindowLayout windowLayout() {
    ui::WindowLayout layout;
    layout.title = std::string(kWindowTitle);
    layout.width = 260;
    layout.height = 43;
    layout.controls = {
        ui::text(kActionControl, "", 11, 9, 236, 10),
        ui::progressBar(kProgressControl, 0, 1000, 10, 29, 238, 8),
    };
    return layout;
}

// The window of one call (note 2). Its place is restored and saved when the ui's wait window
// can report and take a place (implements ui::Window); otherwise there is nothing to keep.
class ConversionWindow final : public RunView {
  public:
    ConversionWindow() = default;
    ConversionWindow(const ConversionWindow&) = delete;
    ConversionWindow& operator=(const ConversionWindow&) = delete;

    // Step 7: saves the place and closes the window.
    ~ConversionWindow() override {
        if (ui::Window* window = placed()) {
            common::GRAVAPOSICAO(*window, kPositionFile, kPositionSection);
        }
    }

    // Step 4: shows the window and restores its place.
    void open() {
        wait_ = ui::current().showWait(windowLayout());
        if (ui::Window* window = placed()) {
            common::LEPOSICAO(*window, kPositionFile, kPositionSection);
        }
    }

    void showCaption(std::string_view caption) override {
        if (wait_ && caption != caption_) {
            caption_ = caption;
            wait_->setText(kActionControl, caption_);
        }
    }

    void showProgress(int value) override {
        if (wait_ && value != progress_) {
            progress_ = value;
            wait_->setProgress(kProgressControl, value);
        }
    }

  private:
    ui::Window* placed() const { return dynamic_cast<ui::Window*>(wait_.get()); }

    std::unique_ptr<ui::WaitWindow> wait_;  // the shown window; null before open()
    std::string caption_;                   // the status line as shown
    int progress_ = 0;                      // the progress value as shown
};

// ---- The shared files ---------------------------------------------------------------------------

// The shared files the conversion keeps open, in the order they are taken and released.
std::vector<tav00::SharedFile*> sharedFiles() {
    return {&tav00::ccusto(),    &tav00::colaborador(), &tav00::ctp(),   &tav00::detnatureza(),
            &tav00::diret(),     &tav00::empresa(),     &tav00::forne(), &tav00::itens_e(),
            &tav00::motorista(), &tav00::municipio(),   &tav00::osreq(), &tav00::pcpsetor(),
            &tav00::sql(),       &tav00::veiculo()};
}

// One use of every shared file for the length of a call (note 2). A file is opened by the guarded
// open only when its counter is 0; a file that cannot be opened ends the program there.
class SharedFilesInUse {
  public:
    SharedFilesInUse() {
        try {
            for (tav00::SharedFile* shared : sharedFiles()) {
                shared->use([shared](platform::rf::RecordFile& file) {
                    common::ABREARQUIVO(file, shared->createIfMissing() ? 1 : 0, 0, 0, 1,
                                        upgrade_kit::kitOpener());
                });
                taken_.push_back(shared);
            }
        } catch (...) {
            releaseAll();
            throw;
        }
    }
    ~SharedFilesInUse() { releaseAll(); }
    SharedFilesInUse(const SharedFilesInUse&) = delete;
    SharedFilesInUse& operator=(const SharedFilesInUse&) = delete;

  private:
    void releaseAll() {
        for (tav00::SharedFile* shared : taken_) {
            shared->release();
        }
        taken_.clear();
    }

    std::vector<tav00::SharedFile*> taken_;  // files used so far, in order
};

// ---- The kit ------------------------------------------------------------------------------------

// The legacy files registered with the kit, in the order they are registered.
constexpr std::pair<std::string_view, std::string_view> kKitFiles[] = {
    {"st", "st"},        {"sti", "sticms"},      {"nf", "nf"},           {"tra", "transp"},
    {"nfd", "nfd"},      {"os", "os"},           {"car", "cargas"},      {"gru", "grupo"},
    {"ven", "vendedor"}, {"soc", "socios"},      {"forpag", "formapag"}, {"pra", "prazopag"},
    {"pauta", "pauta"},  {"pauxpro", "pauxpro"},
};

// The number every registration carries.
constexpr int kUsingFileFlags = 201;

// The one-field file that tells the kit which driver it converts.
const platform::rf::FileDecl& kitDriverDecl() {
    static const platform::rf::FileDecl decl{"TPS", {platform::rf::Long("ID")}, {}};
    return decl;
}

}  // namespace

void PREPARAUPGRADE() {
    upgrade_kit::wx_PassHandleForUpgrading();
    static std::once_flag prepared;
    std::call_once(prepared, [] {
        // The message-box buttons already carry the application's Portuguese captions in every
        // ui (ui::kButtonCaptions); there is nothing to set for them here.
        upgrade_kit::wx_SetUPGPath(tav00::kDataFolder);
        upgrade_kit::wx_SetOption("BadFile", 0);
        long slot = 0;
        upgrade_kit::wx_AddDriver("Tps", kitDriverDecl(), 1, &slot);
        upgrade_kit::wx_IgnoreDriver("AllFiles", 1);
        upgrade_kit::wx_SetOption("SPCreate", 1);
        for (const auto& [prefix, label] : kKitFiles) {
            upgrade_kit::wx_UsingFile(legacyFile(prefix), prefix, label, kUsingFileFlags);
        }
    });
}

const std::vector<int>& stepCodes() {
    static const std::vector<int> codes = [] {
        std::vector<int> all;
        for (const StepEntry& entry : kSteps) {
            all.push_back(entry.code);
        }
        std::sort(all.begin(), all.end());
        return all;
    }();
    return codes;
}

std::vector<int> stepsToComplete() {
    platform::sql::Status status;
    platform::sql::Rows found = tav00::connection().query(
        "SELECT DISTINCT codigo FROM tavolen.conversao_etapa WHERE legado_pendente ORDER BY "
        "codigo",
        &status);
    if (!status) {
        platform::process::halt(1, "Não foi possível ler as etapas de conversão aplicadas "
                                   "(tavolen.conversao_etapa): " +
                                       status.message);
    }
    std::vector<int> codes;
    for (const auto& row : found.rows) {
        codes.push_back(static_cast<int>(platform::Decimal::fromText(row[0].value_or("")).integerPart()));
    }
    return codes;
}

bool stepGuarded(int code) {
    const StepEntry* entry = findStep(code);
    return entry != nullptr && entry->guarded;
}

std::optional<AppliedStep> lastApplied(int code) {
    platform::sql::Status status;
    platform::sql::Rows found = tav00::connection().query(
        "SELECT to_char(aplicada_em, 'YYYY-MM-DD HH24:MI'), id_empresa, registros, linhas, "
        "ignorados, legado_pendente FROM tavolen.conversao_etapa WHERE codigo = " +
            std::to_string(code) + " ORDER BY id DESC LIMIT 1",
        &status);
    if (!status) {
        platform::process::halt(1, "Não foi possível ler as etapas de conversão aplicadas "
                                   "(tavolen.conversao_etapa): " +
                                       status.message);
    }
    if (found.rows.empty()) {
        return std::nullopt;
    }
    const auto& row = found.rows[0];
    auto number = [](const std::optional<std::string>& text) {
        return text ? platform::Decimal::fromText(*text).integerPart() : 0LL;
    };
    return AppliedStep{row[0].value_or(""), number(row[1]), number(row[2]), number(row[3]),
                       number(row[4]), row[5] == "t"};
}

namespace {

SummaryObserver& summaryObserver() {
    static SummaryObserver instance;
    return instance;
}

}  // namespace

void setSummaryObserver(SummaryObserver observer) {
    summaryObserver() = std::move(observer);
}

void CONVERTEDADOS(int stepCode) {
    const StepEntry* entry = findStep(stepCode);
    bindLegacyPaths();
    ConversionWindow window;
    RunScope run(stepCode, &window);
    SharedFilesInUse shared;
    window.open();
    PREPARAUPGRADE();
    if (entry != nullptr) {
        const auto started = std::chrono::steady_clock::now();
        entry->run();
        awaitStructureChecks();
        if (const SummaryObserver& observe = summaryObserver()) {
            const RunState& state = runState();
            observe(StepSummary{
                entry->code, std::string(entry->caption), state.recordsRead, state.rowsWritten,
                state.recordsSkipped, state.skippedWhy, state.committed,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                    .count()});
        }
    }
}

}  // namespace conversion

/*
 * Holds a fixed table of interface strings in Russian and English, looked up by key. The process
 * language is chosen once from the user's locale name, and a key the table lacks reads as itself.
 * fill substitutes placeholders into a looked-up text without ever substituting inside the
 * inserted values. unread_key and find_matches_key pick a key's one-or-many form by the Russian
 * rule for counts ending in 1.
 */
#include "words.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/locale.h"

namespace velmorin {

namespace {

// Keys the shell never looks up stay in the table so that it keeps one shape
// on every platform; their order is fixed and must not change.
constexpr std::array<WordEntry, 100> words{{
    {"about", "О программе {name}", "About {name}"},
    {"about.comments", "Приложение {name} для компьютера", "The {name} desktop app"},
    {"updates", "Проверить обновления…", "Check for Updates…"},
    {"services", "Службы", "Services"},
    {"hide", "Скрыть {name}", "Hide {name}"},
    {"hideOthers", "Скрыть остальные", "Hide Others"},
    {"showAll", "Показать все", "Show All"},
    {"quit", "Выйти из {name}", "Quit {name}"},
    {"file", "&Файл", "&File"},
    {"exit", "Выход", "Exit"},
    {"tray.open", "Открыть {name}", "Open {name}"},
    {"edit", "&Правка", "&Edit"},
    {"undo", "Отменить", "Undo"},
    {"redo", "Повторить", "Redo"},
    {"cut", "Вырезать", "Cut"},
    {"copy", "Копировать", "Copy"},
    {"paste", "Вставить", "Paste"},
    {"selectAll", "Выделить всё", "Select All"},
    {"pastePlain", "Вставить как обычный текст", "Paste as Plain Text"},
    {"spelling", "Правописание и грамматика", "Spelling and Grammar"},
    {"spelling.show", "Показать правописание и грамматику", "Show Spelling and Grammar"},
    {"spelling.check", "Проверить документ", "Check Document Now"},
    {"spelling.typing", "Проверять правописание при вводе", "Check Spelling While Typing"},
    {"spelling.grammar", "Проверять грамматику вместе с правописанием",
     "Check Grammar With Spelling"},
    {"spelling.correct", "Исправлять ошибки автоматически", "Correct Spelling Automatically"},
    {"substitutions", "Автозамена", "Substitutions"},
    {"substitutions.show", "Показать автозамену", "Show Substitutions"},
    {"substitutions.smartCopy", "Умные копирование и вставка", "Smart Copy/Paste"},
    {"substitutions.quotes", "Умные кавычки", "Smart Quotes"},
    {"substitutions.dashes", "Умные тире", "Smart Dashes"},
    {"substitutions.text", "Замена текста", "Text Replacement"},
    {"view", "&Вид", "&View"},
    {"reload", "Перезагрузить", "Reload"},
    {"home", "Главная", "Home"},
    {"back", "Назад", "Back"},
    {"forward", "Вперёд", "Forward"},
    {"zoom.actual", "Реальный размер", "Actual Size"},
    {"zoom.in", "Увеличить", "Zoom In"},
    {"zoom.out", "Уменьшить", "Zoom Out"},
    {"fullscreen", "Полноэкранный режим", "Toggle Full Screen"},
    {"window", "&Окно", "&Window"},
    {"minimize", "Свернуть", "Minimize"},
    {"zoom", "Развернуть", "Zoom"},
    {"closeWindow", "Закрыть окно", "Close Window"},
    {"bringAllToFront", "Все окна — на передний план", "Bring All to Front"},
    {"leave.title", "Покинуть эту страницу?", "Leave this page?"},
    {"leave.text", "Внесённые изменения могут не сохраниться.",
     "Changes you made may not be saved."},
    {"leave.yes", "Покинуть", "Leave"},
    {"leave.no", "Остаться", "Stay"},
    {"quit.title", "Вы в звонке. Выйти?", "You’re in a call. Quit?"},
    {"quit.text", "Звонок для вас закончится.", "You will leave the call."},
    {"quit.yes", "Выйти", "Quit"},
    {"quit.no", "Отмена", "Cancel"},
    {"quit.claude.title", "Ассистент ещё работает. Выйти?",
     "The assistant is still working. Quit?"},
    {"quit.claude.text", "Его текущая задача будет остановлена.",
     "Its current task will be stopped."},
    {"claude.tools", "Доступ ассистента", "Assistant Access"},
    {"claude.tools.title", "Разрешить ассистенту работать с файлами и терминалом?",
     "Allow the assistant to use your files and terminal?"},
    {"claude.tools.text",
     "Ассистент сможет читать и изменять файлы в выбранной папке и выполнять команды в "
     "терминале.",
     "The assistant will be able to read and change files in the chosen folder and run "
     "commands in the terminal."},
    {"claude.tools.yes", "Разрешить", "Allow"},
    {"claude.tools.no", "Не разрешать", "Don’t Allow"},
    {"claude.folder.title", "Выберите папку для ассистента", "Choose a Folder for the Assistant"},
    {"claude.bypass.title", "Разрешить ассистенту действовать без подтверждения?",
     "Let the assistant act without asking?"},
    {"claude.bypass.text",
     "Ассистент будет изменять файлы и выполнять команды, не спрашивая вас. Включайте это "
     "только для папок, которым доверяете.",
     "The assistant will change files and run commands without asking you first. Turn this "
     "on only for folders you trust."},
    {"updates.title", "Обновления Velmorin", "Velmorin Updates"},
    {"updates.none", "У вас последняя версия Velmorin ({current}).",
     "You have the latest version of Velmorin ({current})."},
    {"updates.failed", "Не удалось проверить обновления. Проверьте подключение к интернету.",
     "Couldn’t check for updates. Check your internet connection."},
    {"updates.checking", "Обновления уже проверяются…", "Already checking for updates…"},
    {"updates.downloading", "Загружается обновление…", "Downloading Update…"},
    {"updates.relaunch", "Перезапустить для обновления", "Relaunch to Update"},
    {"updates.button", "Установить обновление", "Install Update"},
    {"updates.buttonShort", "Обновить", "Update"},
    {"updates.installPassword", "Введите пароль администратора, чтобы установить обновление.",
     "Enter an administrator password to install the update."},
    {"updates.ready", "Версия {version} готова к установке.",
     "Version {version} is ready to install."},
    {"updates.readyNow",
     "Версия {version} загружена. Перезапустить Velmorin, чтобы установить её?",
     "Version {version} is downloaded. Relaunch Velmorin to install it?"},
    {"updates.relaunchNow", "Перезапустить", "Relaunch"},
    {"updates.readyPassword",
     "Версия {version} загружена. Для установки понадобится пароль администратора.",
     "Version {version} is downloaded. Installing it needs an administrator password."},
    {"updates.installNow", "Установить сейчас", "Install Now"},
    {"updates.later", "Позже", "Later"},
    {"updates.afterCall", "Перезапустить Velmorin можно после звонка.",
     "You can relaunch Velmorin after the call."},
    {"updates.move", "Переместите Velmorin в папку приложений, чтобы получать обновления.",
     "Move Velmorin to your applications folder to receive updates."},
    {"updates.installFailed", "Не удалось установить обновление.", "Couldn’t install the update."},
    {"updates.readyAdmin", "Версия {version} загружена. Попросите администратора установить её.",
     "Version {version} is downloaded. Ask an administrator to install it."},
    {"updates.byHand",
     "Не удалось обновить Velmorin автоматически. Скачайте новую версию с сайта.",
     "Couldn’t update Velmorin automatically. Download the new version from the website."},
    {"updates.download", "Скачать обновление", "Download Update"},
    {"help", "&Справка", "&Help"},
    {"logs", "Открыть папку журналов", "Open Logs Folder"},
    {"download.done", "Загрузка завершена", "Download Complete"},
    {"download.reveal", "Показать в папке", "Show in Folder"},
    {"download.saved", "Файл {file} сохранён в папке загрузок.",
     "{file} was saved to your Downloads folder."},
    {"unread.one", "{name} — {count} непрочитанное", "{name} — {count} unread"},
    {"unread.many", "{name} — {count} непрочитанных", "{name} — {count} unread"},
    {"call.window", "Звонок — {name}", "Call — {name}"},
    // Keys of the Linux web view's own panels, after the fixed table.
    {"find.placeholder", "Найти на странице", "Find in Page"},
    {"find.next", "Следующее совпадение", "Next Match"},
    {"find.previous", "Предыдущее совпадение", "Previous Match"},
    {"find.none", "Совпадений нет", "No matches"},
    {"find.one", "{count} совпадение", "{count} match"},
    {"find.many", "{count} совпадений", "{count} matches"},
    {"download.failed", "Загрузка не удалась", "Download Failed"},
    {"download.failedText", "Не удалось сохранить файл {file}.", "{file} couldn’t be saved."},
}};

// Compares every pair at compile time: 4950 comparisons for the 100 entries.
constexpr bool keys_are_unique() {
    for (std::size_t i = 0; i < words.size(); ++i)
        for (std::size_t j = i + 1; j < words.size(); ++j)
            if (words[i].key == words[j].key) return false;
    return true;
}

// A duplicate key would make the later entry unreachable; catch it at build time.
static_assert(keys_are_unique());

// Matches bytes of the form 10xxxxxx, that is 0x80 to 0xBF.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    // Each lead byte fixes the sequence length and the allowed range of the second byte. The bytes
    // after the second need only be continuation bytes.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // 0xE0 needs a second byte of at least 0xA0 to rule out overlong forms. 0xED allows at
            // most 0x9F, which keeps out the surrogates U+D800 to U+DFFF.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // 0xF0 needs at least 0x90 against overlong forms. 0xF4 allows at most 0x8F, which
            // caps code points at U+10FFFF.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // A stray continuation byte (0x80 to 0xBF) or a byte from 0xF5 up is never a valid
            // lead.
            return false;
        }
        // Rejects a sequence cut short by the end of the text before any of its bytes past the
        // lead are read.
        if (text.size() - i < length) return false;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        // For example, E0 80 80 fails here because 0x80 is below 0xA0.
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (!is_continuation(static_cast<unsigned char>(text[i + k]))) return false;
        i += length;
    }
    return true;
}

// Folds only A to Z, regardless of the C locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// A view of the static table, valid for the whole run.
std::span<const WordEntry> word_table() { return words; }

// Any name that does not begin with "ru" in either case reads as English: "ru_RU.UTF-8" and "RU"
// give "ru", "en_US" gives "en", and an absent, empty, one-byte or malformed name gives "en".
std::string_view language_for_locale(std::optional<std::string_view> locale_name) {
    if (!locale_name) return "en";
    const std::string_view name = *locale_name;
    if (!is_valid_utf8(name)) return "en";
    if (name.size() < 2) return "en";
    // A name whose first two bytes split a character has no two-letter code.
    if (name.size() > 2 && is_continuation(static_cast<unsigned char>(name[2]))) return "en";
    if (ascii_lower(name[0]) == 'r' && ascii_lower(name[1]) == 'u') return "ru";
    return "en";
}

std::string_view word_in(std::string_view language, std::string_view key) {
    // Any language but "ru" gets the English text.
    const bool russian = language == "ru";
    for (const auto& entry : words) {
        // The sizes are compared first, so memcmp only runs on keys of equal length and never
        // reads past either one.
        if (entry.key.size() != key.size()) continue;
        if (std::memcmp(entry.key.data(), key.data(), key.size()) != 0) continue;
        return russian ? entry.ru : entry.en;
    }
    // A key the table lacks comes back as itself. The view then points into the caller's key, not
    // the table, and lives only as long as that.
    return key;
}

std::string_view process_language() {
    // A function-local static gives the guarded one-time fill: the first caller
    // computes it, concurrent first callers wait, later reads take no lock.
    static const std::string_view language = [] {
        // The locale is read once per process; a later change to it is not seen.
        const auto name = platform::user_locale_name();
        std::optional<std::string_view> view;
        if (name) view = *name;
        // language_for_locale returns only the literals "en" and "ru". The stored view therefore
        // never points into name, which ends with the lambda.
        return language_for_locale(view);
    }();
    return language;
}

std::string_view word(std::string_view key) { return word_in(process_language(), key); }

// Each pair is applied in turn over the pieces left so far. With text "{name} — {count} unread"
// and values {"{name}", "A{count}"} then {"{count}", "3"}, the result is "A{count} — 3 unread".
// The pieces are views into the text and values, so they are used only within the call, and the
// result is an owned copy.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    // The text is kept as pieces that remember whether they came from the
    // table or from a caller's value; only table pieces are searched, so a
    // value that contains a placeholder is never replaced again.
    struct Piece {
        std::string_view text;
        bool from_table;
    };
    std::vector<Piece> pieces{{text, true}};
    for (const auto& [placeholder, value] : values) {
        // An empty placeholder is skipped. find("") would match at offset 0 every time and the
        // loop would never end.
        if (placeholder.empty()) continue;
        std::vector<Piece> next;
        next.reserve(pieces.size());
        for (const auto& piece : pieces) {
            if (!piece.from_table) {
                next.push_back(piece);
                continue;
            }
            std::string_view rest = piece.text;
            for (auto at = rest.find(placeholder); at != std::string_view::npos;
                 at = rest.find(placeholder)) {
                // An empty piece before a placeholder at the very start is not stored.
                if (at > 0) next.push_back({rest.substr(0, at), true});
                next.push_back({value, false});
                // The search resumes after the replaced placeholder, so each occurrence is
                // replaced once. A text without the placeholder stays one table piece.
                rest.remove_prefix(at + placeholder.size());
            }
            if (!rest.empty()) next.push_back({rest, true});
        }
        pieces = std::move(next);
    }

    // The total size is summed first so that the result is allocated once before the pieces are
    // appended.
    std::size_t size = 0;
    for (const auto& piece : pieces) size += piece.text.size();
    std::string result;
    result.reserve(size);
    for (const auto& piece : pieces) result.append(piece.text);
    return result;
}

namespace {

// Counts ending in 1 except those ending in 11: 1, 21 and 101 take the one form, while 11, 111 and
// 12 do not.
bool takes_one_form(std::uint64_t count) { return count % 10 == 1 && count % 100 != 11; }

}  // namespace

std::string_view unread_key(std::uint64_t count) {
    // 0 and 11 both give "unread.many".
    return takes_one_form(count) ? "unread.one" : "unread.many";
}

std::string_view find_matches_key(std::uint64_t count) {
    // Zero has its own key, so it never reaches the one-or-many choice.
    if (count == 0) return "find.none";
    return takes_one_form(count) ? "find.one" : "find.many";
}

}  // namespace velmorin

#include "l10n/app_localizations.h"

namespace ostrel {

namespace {

// "serwer", "serwery", "serwerów" after a number, by plural category.
QString servers(int count) {
    switch (pluralCategory(QStringLiteral("pl"), count)) {
        case PluralCategory::one: return QStringLiteral("serwer");
        case PluralCategory::few: return QStringLiteral("serwery");
        case PluralCategory::many: return QStringLiteral("serwerów");
        default: return QStringLiteral("serwera");
    }
}

class AppLocalizationsPl final : public AppLocalizations {
public:
    QString localeName() const override { return QStringLiteral("pl"); }

    QString text(TextId id) const override {
        switch (id) {
            case TextId::appTitle: return QStringLiteral("Ostrel SSH");
            case TextId::noServersYet: return QStringLiteral("Nie masz jeszcze serwerów");
            case TextId::noServersText:
                return QStringLiteral(
                    "Zainstaluj agenta ostrel-ssh na serwerze, uruchom „ostrel-ssh” jako zwykły "
                    "użytkownik i zeskanuj kod QR — albo dodaj serwer ręcznie, jak w każdym "
                    "kliencie SSH.");
            case TextId::dismiss: return QStringLiteral("Zamknij");
            case TextId::startFailedTitle:
                return QStringLiteral("Nie udało się uruchomić Ostrel SSH");
            case TextId::unknownError: return QStringLiteral("Nieznany błąd");
            case TextId::storageSecureEnclave:
                return QStringLiteral("Secure Enclave, nie można go wyeksportować");
            case TextId::storageStrongBox:
                return QStringLiteral("układ bezpieczeństwa StrongBox, nie można go wyeksportować");
            case TextId::storageTee:
                return QStringLiteral("bezpieczny sprzęt (TEE), nie można go wyeksportować");
            case TextId::storageTpm:
                return QStringLiteral("układ bezpieczeństwa TPM, nie można go wyeksportować");
            case TextId::storageSoftware:
                return QStringLiteral(
                    "szyfrowany magazyn systemu (to urządzenie nie ma bezpiecznego sprzętu)");
            case TextId::keyPassphraseRequired: return QStringLiteral("Wymagane hasło klucza");
            case TextId::keyWrongPassphrase: return QStringLiteral("Nieprawidłowe hasło klucza");
            case TextId::errPairingNotOstrel:
                return QStringLiteral("To nie jest kod parowania Ostrel SSH");
            case TextId::errPairingUnsupportedVersion:
                return QStringLiteral("Nieobsługiwana wersja kodu — zaktualizuj aplikację");
            case TextId::errPairingDamaged:
                return QStringLiteral(
                    "Kod parowania jest uszkodzony — uruchom ponownie „ostrel-ssh” na serwerze");
            case TextId::errPairingExpired:
                return QStringLiteral(
                    "Kod parowania wygasł — uruchom ponownie „ostrel-ssh” na serwerze i zeskanuj "
                    "nowy kod");
            case TextId::errPairingAlreadyUsed:
                return QStringLiteral(
                    "Ten kod parowania został już użyty — wygeneruj nowy na serwerze");
            case TextId::errPairingKeyNotStored:
                return QStringLiteral(
                    "Serwer nie mógł zapisać klucza urządzenia (uprawnienia katalogu ~/.ssh?)");
            case TextId::errPairingUnexpected:
                return QStringLiteral(
                    "nieoczekiwana odpowiedź serwera — zaktualizuj agenta ostrel-ssh");
            case TextId::errTrustDeclined:
                return QStringLiteral("Klucz serwera nie został zaufany — połączenie anulowane.");
            case TextId::errAuthRefused:
                return QStringLiteral(
                    "Serwer odrzucił logowanie tego użytkownika. Sprawdź, czy to konto może "
                    "logować się przez SSH (AllowUsers, PermitRootLogin) — albo sparuj urządzenie "
                    "ponownie jako zwykły użytkownik.");
            case TextId::errHandshake:
                return QStringLiteral(
                    "Serwer nie zakończył na czas uzgadniania połączenia SSH. Sprawdź adres i "
                    "port.");
            case TextId::errUnreachable:
                return QStringLiteral(
                    "Nie można połączyć się z serwerem — sprawdź adres, port i sieć");
            case TextId::errTimeout:
                return QStringLiteral("Serwer nie odpowiada — sprawdź adres, port i sieć");
            case TextId::errNoAddress:
                return QStringLiteral("Serwer nie ma adresu — dodaj go w ustawieniach serwera");
            case TextId::linkErrExpired:
                return QStringLiteral("Kod wygasł — wyświetl nowy na nowym urządzeniu.");
            case TextId::linkErrGone:
                return QStringLiteral("Kod jest nieznany, został już użyty albo wygasł.");
            case TextId::linkErrBadPayload:
                return QStringLiteral("Nie udało się zweryfikować danych (zły kod?).");
            case TextId::themeDefault: return QStringLiteral("Domyślny");
            case TextId::themeLight: return QStringLiteral("Jasny");
            case TextId::errAuthTimedOut:
                return QStringLiteral("Przekroczono czas uwierzytelniania");
            case TextId::trustTitle: return QStringLiteral("Nowy serwer");
            case TextId::trustAction: return QStringLiteral("Zaufaj");
            case TextId::cancel: return QStringLiteral("Anuluj");
            case TextId::passwordTitle: return QStringLiteral("Hasło");
            case TextId::passwordRejectedTitle: return QStringLiteral("Hasło odrzucone");
            case TextId::connectAction: return QStringLiteral("Połącz");
            case TextId::noticeSessionGone:
                return QStringLiteral("sesja już nie istnieje — uruchamiam nową");
            case TextId::noticeReconnected: return QStringLiteral("połączono ponownie");
            case TextId::noticeNewShell:
                return QStringLiteral(
                    "połączono ponownie — nowa powłoka; włącz tmux lub agenta, aby zachowywać sesje");
            case TextId::noticeUnshared: return QStringLiteral("ta sesja nie jest już Ci udostępniona");
            case TextId::noticeHistoryOff:
                return QStringLiteral(
                    "sesja się zakończyła (np. po restarcie serwera), a ten serwer nie przechowuje "
                    "przerwanych sesji (history = off w ~/.config/ostrel-ssh/config) — uruchamiam nową");
            case TextId::noticeNotInstalled:
                return QStringLiteral(
                    "ostrel-ssh nie jest zainstalowany na tym serwerze (lub nie ma go w PATH) — zobacz "
                    "„Jak zainstalować agenta”");
            case TextId::bannerConnecting: return QStringLiteral("Łączenie…");
            case TextId::bannerReconnecting: return QStringLiteral("Ponowne łączenie…");
            case TextId::bannerNow: return QStringLiteral("Teraz");
            case TextId::sessionEnded: return QStringLiteral("sesja zakończona");
            case TextId::passwordRefusedLine:
                return QStringLiteral(
                    "Serwer odrzucił hasło. Otwórz serwer ponownie, aby je wpisać — aplikacja nie "
                    "ponawia prób sama, więc serwer nie zablokuje Twojego adresu IP.");
            case TextId::deviceRevokedLine:
                return QStringLiteral(
                    "Serwer nie akceptuje już tego urządzenia (dostęp cofnięto lub zmienił się jego "
                    "klucz). Sparuj je ponownie: uruchom ostrel-ssh pair na serwerze.");
            case TextId::closeAction: return QStringLiteral("Zamknij");
            case TextId::connectAgain: return QStringLiteral("Połącz ponownie");
            case TextId::newSessionAction: return QStringLiteral("Nowa sesja");
            case TextId::copyAction: return QStringLiteral("Kopiuj");
            case TextId::copied: return QStringLiteral("Skopiowano");
            case TextId::pasteAction: return QStringLiteral("Wklej");
            case TextId::serversTooltip: return QStringLiteral("Serwery");
            case TextId::newTab: return QStringLiteral("Nowa karta");
            case TextId::closeTab: return QStringLiteral("Zamknij kartę");
            case TextId::closeAllTabsTitle: return QStringLiteral("Zamknąć wszystkie karty?");
            case TextId::moreActions: return QStringLiteral("Więcej");
        }
        return {};
    }

    QString webGranted(const QString& name, int count) const override {
        return QStringLiteral("„") + name + QStringLiteral("” może otworzyć ") +
               QString::number(count) + u' ' + servers(count) + u'.';
    }

    QString linkDone(const QString& name, int count) const override {
        return QStringLiteral("Wysłano ") + QString::number(count) + u' ' + servers(count) +
               QStringLiteral(" do urządzenia ") + name + u'.';
    }

    QString linkReceived(int count, const QString& name) const override {
        return QStringLiteral("Dodano ") + QString::number(count) + u' ' + servers(count) +
               QStringLiteral(" z urządzenia ") + name;
    }

    QString sftpDeleteMany(int count) const override {
        QString items;
        switch (pluralCategory(localeName(), count)) {
            case PluralCategory::one: items = QStringLiteral("element"); break;
            case PluralCategory::few: items = QStringLiteral("elementy"); break;
            case PluralCategory::many: items = QStringLiteral("elementów"); break;
            default: items = QStringLiteral("elementu"); break;
        }
        return QStringLiteral("Usunąć ") + QString::number(count) + u' ' + items + u'?';
    }

    QString errPairingRejected(const QString& message) const override {
        return QStringLiteral("serwer odrzucił parowanie (") + message + u')';
    }

    QString linkErrRelay(const QString& detail) const override {
        return QStringLiteral("Serwer pośredniczący jest nieosiągalny: ") + detail;
    }

    QString errHostKeyMismatch(const QString& expected, const QString& presented) const override {
        return QStringLiteral("Klucz serwera się zmienił! Oczekiwano ") + expected +
               QStringLiteral(", otrzymano ") + presented +
               QStringLiteral(". Połączenie przerwane — to może być atak typu man-in-the-middle.");
    }

    QString keyUnsupported(const QString& detail) const override {
        return QStringLiteral("Nieobsługiwany plik klucza: ") + detail;
    }

    QString trustBody(const QString& label, const QString& keyType,
                      const QString& fingerprint) const override {
        return QStringLiteral("Pierwsze połączenie z ") + label +
               QStringLiteral(".\n\nKlucz serwera (") + keyType + QStringLiteral("):\n") +
               fingerprint +
               QStringLiteral("\n\nPorównaj z wynikiem polecenia „ssh-keygen -lf "
                              "/etc/ssh/ssh_host_ed25519_key.pub” na serwerze.");
    }

    QString passwordPrompt(const QString& user, const QString& hostName) const override {
        return QStringLiteral("Hasło użytkownika ") + user + QStringLiteral(" na serwerze ") +
               hostName + QStringLiteral(". Zostanie zapisane na tym urządzeniu.");
    }

    QString passwordRejected(const QString& user) const override {
        return QStringLiteral("Serwer odrzucił hasło użytkownika ") + user +
               QStringLiteral(". Wpisz je ponownie — zastąpi zapisane.");
    }

    QString sessionEndedCode(int code) const override {
        return QStringLiteral("sesja zakończona, kod ") + QString::number(code);
    }

    QString closeAllTabsText(int count) const override {
        QString tabs;
        switch (pluralCategory(localeName(), count)) {
            case PluralCategory::one: tabs = QStringLiteral("karta jest otwarta"); break;
            case PluralCategory::few: tabs = QStringLiteral("karty są otwarte"); break;
            default: tabs = QStringLiteral("kart jest otwartych"); break;
        }
        return QString::number(count) + u' ' + tabs +
               QStringLiteral(". Sesje agenta działają dalej na serwerze; zwykłe powłoki SSH się "
                              "zakończą.");
    }

    QString finishedCommand(const QString& command, const QString& duration) const override {
        return QStringLiteral("Zakończono: ") + command + QStringLiteral(" (") + duration + u')';
    }

    QString dataSetAside(const QStringList& fileNames) const override {
        return QStringLiteral(
                   "Części zapisanych danych nie udało się odczytać i odłożono je na bok: ") +
               fileNames.join(QStringLiteral(", ")) +
               QStringLiteral(". Ostrel SSH uruchomił się bez nich.");
    }

    QString importBadValue(const QString& session, const QString& value) const override {
        return QStringLiteral("Sesja PuTTY „") + session +
               QStringLiteral("”: nie można odczytać wartości ") + value;
    }
};

}  // namespace

const AppLocalizations& polishTexts() {
    static const AppLocalizationsPl table;
    return table;
}

}  // namespace ostrel

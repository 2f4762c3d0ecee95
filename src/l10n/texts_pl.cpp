/*
 * Supplies the Polish wording for the interface of an SSH client. Fixed phrases come out of one
 * switch over text ids, while sentences that carry a name, a number or an error are built by one
 * method each, which puts the Polish words around the values passed in. Where a noun follows a
 * number, its ending is picked through pluralCategory, either directly or through a small shared
 * helper for the word "server". Nothing here holds changing state, so calls may come in any order,
 * and the rest of the program reaches the table through a single accessor that returns it as its
 * abstract base type.
 */
#include "l10n/app_localizations.h"

namespace ostrel {

namespace {

// "serwer", "serwery", "serwerów" after a number, by plural category.
QString servers(int count) {
    // Gives back the noun alone, so the caller writes the number and the space before it. For this
    // Polish noun the subject and object forms are the same, which lets one helper serve both "3
    // serwery" standing alone in browserServerCount and "Wysłano 3 serwery" in linkDone. Under
    // Polish rules 1 takes "serwer", 2 to 4 and 22 take "serwery", while 0, 5, 12 and 21 take
    // "serwerów".
    switch (pluralCategory(QStringLiteral("pl"), count)) {
        case PluralCategory::one: return QStringLiteral("serwer");
        case PluralCategory::few: return QStringLiteral("serwery");
        case PluralCategory::many: return QStringLiteral("serwerów");
        // The genitive singular is the form Polish uses after a fraction, such as 1,5. Whole
        // numbers fall under the three cases above, so with an int count this branch mainly makes
        // sure that the function returns a value for whatever category comes back.
        default: return QStringLiteral("serwera");
    }
}

// Has no data members and only const methods, so one object can serve all callers. The texts
// depend on their arguments alone. The unnamed namespace keeps the type private to this source,
// and final closes it to further derivation. The strings contain Polish letters, typographic
// quotes, dashes and arrows written directly, so the source has to be saved and compiled in the
// same encoding, or the wrong characters end up in the literals.
class AppLocalizationsPl final : public AppLocalizations {
public:
    // Doubles as the language key for plural selection: transferFiles, transferSpecialSkipped,
    // sftpDeleteMany, browserHours, bridgeConnections and closeAllTabsText pass it to
    // pluralCategory. The helper servers(), tunnelsActiveMany and serversImported pass the literal
    // "pl" instead, so both spellings of the key must stay equal for the endings to agree.
    QString localeName() const override { return QStringLiteral("pl"); }

    // Looks up a phrase that needs no arguments. The switch has no default label, which lets a
    // compiler with enum switch warnings turned on point out an id that has no case here. Each
    // case returns at once, so their order has no effect, and they can be grouped by screen.
    QString text(TextId id) const override {
        switch (id) {
            case TextId::appTitle: return QStringLiteral("Ostrel SSH");
            case TextId::noServersYet: return QStringLiteral("Nie masz jeszcze serwerów");
            case TextId::noServersText:
                // The compiler joins neighbouring literals into one string with nothing between
                // them, so the space between two words has to be inside one of the pieces. Here
                // each piece but the last ends in a space. Without it "zwykły" and "użytkownik"
                // would run together. The same care is needed in the other split texts below.
                return QStringLiteral(
                    "Zainstaluj agenta ostrel-ssh na serwerze, uruchom „ostrel-ssh” jako zwykły "
                    "użytkownik i zeskanuj kod QR — albo dodaj serwer ręcznie, jak w każdym "
                    "kliencie SSH.");
            case TextId::dismiss: return QStringLiteral("Zamknij");
            case TextId::connectWithPhone:
                return QStringLiteral("Połącz z telefonem");
            case TextId::connectWithPhoneSubtitle:
                return QStringLiteral("Pobierz serwery i sesje z telefonu, który już je ma");
            case TextId::sendServersTitle:
                return QStringLiteral("Wyślij serwery na inne urządzenie");
            case TextId::sendServersSubtitle:
                return QStringLiteral("Wpisz kod widoczny na nowym komputerze, tablecie lub w przeglądarce");
            case TextId::scanEntry:
                return QStringLiteral("Zeskanuj kod QR");
            case TextId::scanEntrySubtitle:
                return QStringLiteral("Ze zrzutu ekranu lub pliku obrazu");
            case TextId::linkShowInstructions:
                // Quotes a path through menus by their visible labels: the texts of addServer and
                // scanEntry. If either of those is reworded, this sentence has to follow, or the
                // user will look for a button that does not exist under that name.
                return QStringLiteral("Na telefonie otwórz Ostrel SSH → Dodaj serwer → Zeskanuj kod QR i zeskanuj ten kod.");
            case TextId::linkNoCamera:
                // The words inside the quotes repeat sendServersTitle exactly, since the user has
                // to find that entry on the phone. The text ends in a colon because the code to
                // type is meant to be shown after it.
                return QStringLiteral("Brak aparatu? Na telefonie wybierz „Wyślij serwery na inne urządzenie” i wpisz:");
            case TextId::linkWaiting:
                return QStringLiteral("Czekam na telefon…");
            case TextId::linkPasswordsNote:
                // Makes a promise as well as giving an instruction: passwords are not sent, and
                // the device signs in with its own key that does not leave it. sendToDeviceText
                // tells the sending side the same about passwords, so the two have to be changed
                // together.
                return QStringLiteral("Hasła nie są przesyłane: to urządzenie loguje się własnym kluczem, który nigdy go nie opuszcza. Telefon dodaje ten klucz do wybranych serwerów.");
            case TextId::linkNewCode:
                return QStringLiteral("Nowy kod");
            case TextId::scanTitle:
                return QStringLiteral("Zeskanuj kod ze swojego serwera");
            case TextId::scanAgentHint:
                return QStringLiteral("Na serwerze, jako zwykły użytkownik (nie root): ostrel-ssh");
            case TextId::scanDesktopText:
                return QStringLiteral("Ten komputer nie ma podglądu z aparatu. Otwórz zrzut ekranu lub zdjęcie kodu QR albo skopiuj je do schowka i weź je stamtąd.");
            case TextId::scanOpenImage:
                return QStringLiteral("Otwórz obraz…");
            case TextId::scanFromClipboard:
                return QStringLiteral("Obraz ze schowka");
            case TextId::scanChooseImage:
                return QStringLiteral("Wybierz obraz z kodem QR");
            case TextId::scanNoClipboardImage:
                return QStringLiteral("W schowku nie ma obrazu.");
            case TextId::scanUnreadableImage:
                return QStringLiteral("Nie udało się odczytać obrazu.");
            case TextId::scanNoCode:
                return QStringLiteral("Na obrazie nie znaleziono kodu QR.");
            case TextId::scanNotOstrel:
                return QStringLiteral("Ten kod QR nie jest kodem Ostrel SSH.");
            case TextId::linkCodeLabel:
                return QStringLiteral("Kod z nowego urządzenia");
            case TextId::nextAction:
                return QStringLiteral("Dalej");
            case TextId::linkCodeInvalid:
                // The length counts characters without the hyphens: the sample has three groups of
                // four, which makes 12. A change to the code format needs both the number and the
                // sample updated, or they will contradict each other.
                return QStringLiteral("To nie jest poprawny kod (12 znaków, np. ABCD-EFGH-JKMN).");
            case TextId::linkFromOutside:
                // Shown for a request that came in through a link opened outside the app. The
                // wording makes the user decide whether they started it themselves, so that
                // condition has to survive any shortening of the text.
                return QStringLiteral("To żądanie przyszło z linku otwartego poza aplikacją. Zaznacz serwery tylko wtedy, gdy to żądanie wyszło od Ciebie, z Twojego własnego urządzenia.");
            case TextId::sendToDeviceText:
                return QStringLiteral("To urządzenie loguje się na każdy serwer i dodaje klucz nowego urządzenia (widoczny w ostrel-ssh devices, do usunięcia przez revoke). Hasła zostają tutaj.");
            case TextId::noPinnedHostKey:
                return QStringLiteral("Brak przypiętego klucza hosta — najpierw połącz się raz");
            case TextId::noAgentKeyNote:
                // Tells the user where the key goes on a server without the agent. The path is the
                // usual OpenSSH file of accepted public keys and is a literal file name, so it
                // stays untranslated, here and in deviceKeyText.
                return QStringLiteral("Bez agenta: klucz trafi do ~/.ssh/authorized_keys");
            case TextId::addDeviceAction:
                return QStringLiteral("Dodaj urządzenie");
            case TextId::linkDoneAction:
                return QStringLiteral("Gotowe");
            case TextId::browserAccessTitle:
                return QStringLiteral("Dostęp z przeglądarki");
            case TextId::browserAccessText:
                // Lists three ways in which browser access ends: the time runs out, the user
                // disconnects it here, or its tab is closed. bridgeEnded and browsersExplanation
                // describe the same endings from other screens, so a change in that behaviour
                // touches all of these texts.
                return QStringLiteral("Tylko na komputerze, któremu teraz ufasz. Przeglądarka dostaje twoje trwałe sesje na wybranych serwerach — bez powłoki obok nich, bez udostępniania — aż minie czas, odłączysz ją tutaj albo zamknie się jej karta.");
            case TextId::browserAccessFor:
                // Only a preposition, meaning "for", so it makes sense just beside a length of
                // time. Translated alone, without that context, it could easily be taken for "on".
                return QStringLiteral("Na");
            case TextId::browserViewOnly:
                return QStringLiteral("Tylko podgląd");
            case TextId::browserViewOnlyText:
                return QStringLiteral("Przeglądarka może oglądać sesje, ale nie może w nich pisać ani zaczynać nowych");
            // This title and its text form a pair with browserThroughPhone and its text, and the
            // two pairs describe opposite conditions. The relay route works with the phone locked
            // but needs servers reachable from the internet. The phone route also reaches servers
            // in the phone's own network but needs the app open with the screen on.
            case TextId::browserThroughRelay:
                return QStringLiteral("Przez serwer Ostrel");
            case TextId::browserThroughRelayText:
                return QStringLiteral("Działa przy zablokowanym telefonie. Serwery muszą być osiągalne z internetu; serwer Ostrel przekazuje zaszyfrowany strumień i widzi tylko adresy.");
            case TextId::browserThroughPhone:
                // webCannotVouch quotes this label as the choice to fall back on, so the two must
                // keep the same wording.
                return QStringLiteral("Przez ten telefon");
            case TextId::browserThroughPhoneText:
                return QStringLiteral("Także dla serwerów w sieci tego telefonu. Trzymaj tę aplikację otwartą z włączonym ekranem, dopóki używasz przeglądarki.");
            case TextId::browserNoServer:
                return QStringLiteral("Brak serwera z trwałymi sesjami (agent Ostrel) osiągalnego bezpośrednio — przeglądarki mogą otwierać tylko takie.");
            case TextId::browserLetIn:
                return QStringLiteral("Wpuść");
            case TextId::browserStartBridge:
                return QStringLiteral("Uruchom most");
            case TextId::bridgeTitle:
                return QStringLiteral("Most dla przeglądarki");
            case TextId::bridgeEnded:
                // Names both possible causes in one sentence, so the same text fits whether the
                // browser left or the time ran out. It also says that the keys have been removed
                // from the servers, which makes it suitable only once that has happened.
                return QStringLiteral("Dostęp zakończony: przeglądarka się rozłączyła albo minął czas. Jej klucze usunięto z serwerów.");
            case TextId::bridgeConnecting:
                return QStringLiteral("Łączenie z serwerem Ostrel…");
            case TextId::bridgeReady:
                return QStringLiteral("Gotowe — czekam na przeglądarkę");
            case TextId::bridgeNote:
                return QStringLiteral("Zaszyfrowane połączenia przeglądarki idą przez ten telefon. Nie zamykaj tego ekranu; opuszczenie go wstrzymuje je.");
            case TextId::bridgeDisconnect:
                return QStringLiteral("Rozłącz");
            case TextId::startFailedTitle:
                return QStringLiteral("Nie udało się uruchomić Ostrel SSH");
            case TextId::unknownError: return QStringLiteral("Nieznany błąd");
            case TextId::errTlsFailed:
                // The second piece is indented in the source for looks only. Spaces outside the
                // quotes do not reach the string, so the message has a single space before the
                // bracket, the one that ends the first piece.
                return QStringLiteral("Nie udało się nawiązać bezpiecznego połączenia "
                                      "(certyfikat nie został przyjęty).");
            case TextId::installNothingAccepted:
                return QStringLiteral("Żaden serwer nie przyjął klucza — nic nie wysłano.");
            case TextId::installNoPinnedKey:
                return QStringLiteral("Brak zapamiętanego klucza hosta — połącz się z nim najpierw raz");
            case TextId::remoteOutputUnusable:
                return QStringLiteral("Odpowiedź serwera była za długa albo nie była czytelnym tekstem.");
            // This and the next four texts are fragments meant to follow privateKeyStorage, which
            // supplies "Klucz prywatny: ". That is why the ones that begin with an ordinary Polish
            // word start in lower case, and why "go" (it) in the hardware variants has no noun of
            // its own: it points back to the key named in the prefix.
            case TextId::storageSecureEnclave:
                return QStringLiteral("Secure Enclave, nie można go wyeksportować");
            case TextId::storageStrongBox:
                return QStringLiteral("układ bezpieczeństwa StrongBox, nie można go wyeksportować");
            case TextId::storageTee:
                return QStringLiteral("bezpieczny sprzęt (TEE), nie można go wyeksportować");
            case TextId::storageTpm:
                return QStringLiteral("układ bezpieczeństwa TPM, nie można go wyeksportować");
            // The software variant leaves out the statement that the key cannot be exported, which
            // the four hardware variants make. Its bracket gives the reason, namely that the
            // device has no secure hardware, so it must not be given the same ending as the
            // others.
            case TextId::storageSoftware:
                return QStringLiteral(
                    "szyfrowany magazyn systemu (to urządzenie nie ma bezpiecznego sprzętu)");
            // The range of 4 to 8 digits is written out here and again in setPinChoicePin. Both
            // are plain text, so a change to the permitted length has to be made in each of them
            // by hand.
            case TextId::lockPinLength: return QStringLiteral("PIN musi mieć 4–8 cyfr");
            case TextId::lockPasswordLength:
                return QStringLiteral(
                    "Hasło musi mieć co najmniej 6 znaków");
            case TextId::lockPinLabel: return QStringLiteral("PIN");
            case TextId::lockPasswordLabel: return QStringLiteral("Hasło");
            case TextId::lockUnlock: return QStringLiteral("Odblokuj");
            case TextId::lockForgotPin: return QStringLiteral("Nie pamiętasz PIN-u?");
            case TextId::lockResetTitle: return QStringLiteral("Zresetować blokadę aplikacji?");
            case TextId::lockResetText:
                // Here the joining space starts the last but one piece instead of ending the piece
                // before it, and the result is still "aplikacja się zamknie". The text sets out
                // what the reset removes (saved passwords, imported keys, the device key) and what
                // stays (the server list and the sessions on the servers), so it has to match what
                // the reset really deletes.
                return QStringLiteral(
                    "Blokada zniknie razem ze wszystkim, co otwiera Twoje serwery: zapisanymi "
                    "hasłami, zaimportowanymi kluczami i kluczem tego urządzenia. Potem aplikacja"
                    " się zamknie; sparuj serwery ponownie (ostrel-ssh pair) — lista serwerów i "
                    "sesje na serwerach zostaną.");
            case TextId::lockResetAction: return QStringLiteral("Usuń blokadę i klucze");
            // Names PIN and password together because the lock can be either of them, so one
            // message fits both kinds of entry.
            case TextId::lockWrongEntry: return QStringLiteral("Nieprawidłowy PIN lub hasło");
            case TextId::setPinTitle: return QStringLiteral("Ustaw PIN aplikacji");
            case TextId::setPinChoicePin: return QStringLiteral("PIN (4–8 cyfr)");
            case TextId::setPinRepeat: return QStringLiteral("Powtórz");
            case TextId::setPinEntriesDiffer: return QStringLiteral("Wpisy się różnią");
            case TextId::verifyPinTitle:
                return QStringLiteral(
                    "Potwierdź PIN-em lub hasłem aplikacji");
            case TextId::appLockMenu: return QStringLiteral("Blokada aplikacji…");
            case TextId::appLockTitle: return QStringLiteral("Blokada aplikacji");
            case TextId::appLockSubtitle:
                return QStringLiteral(
                    "Wymagaj PIN-u lub hasła aplikacji przy starcie i po czasie nieobecności");
            case TextId::appLockChange: return QStringLiteral("Zmień PIN lub hasło");
            case TextId::appLockTurnOff: return QStringLiteral("Wyłącz blokadę");
            case TextId::keyPassphraseRequired: return QStringLiteral("Wymagane hasło klucza");
            case TextId::keyWrongPassphrase: return QStringLiteral("Nieprawidłowe hasło klucza");
            // The pairing errors are kept apart because the remedy differs: an unsupported version
            // asks for an app update, a damaged or expired code asks for the agent to be run
            // again, and a used code asks for a new one. Merging them would lose that advice.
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
            // Starts in lower case and has no full stop, so it reads on after a prefix that ends
            // in a colon, such as the one in pairingFailed. Many of the other pairing errors start
            // with a capital and can stand alone as well.
            case TextId::errPairingUnexpected:
                return QStringLiteral(
                    "nieoczekiwana odpowiedź serwera — zaktualizuj agenta ostrel-ssh");
            case TextId::errTrustDeclined:
                return QStringLiteral("Klucz serwera nie został zaufany — połączenie anulowane.");
            case TextId::errAuthRefused:
                // Gives two ways out: checking the server's SSH settings, whose option names are
                // kept as they appear in sshd_config, or pairing again as an ordinary user.
                // troubleRejected quotes the first words of this message as a help heading, so its
                // opening should be changed only together with that heading.
                return QStringLiteral(
                    "Serwer odrzucił logowanie tego użytkownika. Sprawdź, czy to konto może "
                    "logować się przez SSH (AllowUsers, PermitRootLogin) — albo sparuj urządzenie "
                    "ponownie jako zwykły użytkownik.");
            // Differs from errTimeout, which speaks of a server that gives no answer. Here the SSH
            // negotiation was not completed in time. The advice about address and port still fits,
            // because a port that belongs to some other service can lead to the same outcome.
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
            // One text covers three outcomes, a code that is unknown, already used or expired, for
            // when they cannot be told apart. linkErrExpired is the definite version and can
            // therefore say what to do next, which is to show a new code.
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
            case TextId::pastePairingCode: return QStringLiteral("Wklej kod parowania");
            case TextId::pastePairingCodeText:
                return QStringLiteral("Link wypisany pod kodem QR na serwerze:");
            case TextId::pairAction: return QStringLiteral("Sparuj");
            case TextId::pairingProgress: return QStringLiteral("Parowanie…");
            // In lower case, so it can complete a sentence begun by another text, like
            // errPairingUnexpected above. It states that pairing was broken off, so it fits only
            // where the mismatch really stops the process.
            case TextId::pairingKeyMismatch:
                return QStringLiteral(
                    "klucz serwera nie zgadza się z kodem QR — możliwy atak, parowanie przerwane");
            case TextId::passwordRejectedTitle: return QStringLiteral("Hasło odrzucone");
            case TextId::connectAction: return QStringLiteral("Połącz");
            case TextId::back: return QStringLiteral("Wstecz");
            case TextId::ok: return QStringLiteral("OK");
            case TextId::save: return QStringLiteral("Zapisz");
            case TextId::deleteAction: return QStringLiteral("Usuń");
            case TextId::edit: return QStringLiteral("Edytuj");
            case TextId::addServer: return QStringLiteral("Dodaj serwer");
            case TextId::agentHelpLink:
                // noticeNotInstalled refers the user to this entry by its opening words, so the
                // beginning of the label has to stay recognisable there.
                return QStringLiteral("Jak zainstalować agenta na serwerze");
            case TextId::addManually: return QStringLiteral("Dodaj ręcznie");
            case TextId::addManuallySubtitle: return QStringLiteral("zwykłe SSH, bez agenta");
            case TextId::persistentSessions: return QStringLiteral("trwałe sesje");
            case TextId::tmuxLine: return QStringLiteral("tmux");
            // Tells the user that access on the server is withdrawn by a command run there. The
            // command is quoted literally, and translating or inflecting it would leave the user
            // with something that does not run.
            case TextId::deleteAgentHostText:
                return QStringLiteral(
                    "Aby odebrać dostęp na serwerze, uruchom „ostrel-ssh revoke”.");
            case TextId::deviceKeyTitle: return QStringLiteral("Klucz publiczny urządzenia");
            case TextId::deviceKeyText:
                return QStringLiteral(
                    "Na serwerach bez agenta dopisz go do ~/.ssh/authorized_keys:");
            case TextId::diagConsentTitle: return QStringLiteral("Dziennik diagnostyczny");
            case TextId::diagConsentText:
                // The doubled line breaks split the text into five paragraphs: the question, what
                // the log contains, where it goes, what it is for and how to change the choice
                // later. They are ordinary newline characters, so the text has to be shown as
                // plain text to keep its layout.
                return QStringLiteral(
                    "Czy aplikacja ma wysyłać dziennik diagnostyczny na Twój serwer z "
                    "agentem?\n\nCo zawiera: zdarzenia połączeń (połączenie, rozłączenie, "
                    "wznowienie), błędy, czasy i liczby znaków. Nigdy treści terminala, haseł, "
                    "kluczy ani wpisywanego tekstu.\n\nDokąd trafia: tylko na Twój serwer, do "
                    "pliku ~/.local/state/ostrel-ssh/app.log. Nigdy nie jest wysyłany do nas ani "
                    "do nikogo innego.\n\nPo co: gdy coś się zepsuje, możesz zajrzeć do pliku albo "
                    "dołączyć go do zgłoszenia do pomocy technicznej.\n\nMożesz to zmienić w "
                    "każdej chwili: Ustawienia → Diagnostyka.");
            case TextId::diagDontSend: return QStringLiteral("Nie wysyłaj");
            case TextId::diagTurnOn: return QStringLiteral("Włącz");
            // The last paragraph of the consent text above sends the user to "Ustawienia →
            // Diagnostyka". Those are the labels in settingsTitle and diagTitle further down, so
            // renaming either one means editing the consent text as well.
            case TextId::editServer: return QStringLiteral("Edytuj serwer");
            case TextId::newServer: return QStringLiteral("Nowy serwer");
            case TextId::fieldName: return QStringLiteral("Nazwa");
            case TextId::fieldAddresses:
                // The bracket tells the user that several addresses may be entered and that commas
                // separate them. This is the only place in the label where the separator is named,
                // so it has to agree with how the field is split.
                return QStringLiteral("Adres (kilka — rozdziel przecinkami)");
            case TextId::enterAddress: return QStringLiteral("Podaj adres");
            case TextId::settingsTitle: return QStringLiteral("Ustawienia");
            case TextId::settingsAppearance: return QStringLiteral("Wygląd");
            case TextId::settingsLanguage: return QStringLiteral("Język");
            case TextId::choiceAuto: return QStringLiteral("Automatycznie");
            // Each language is named in its own language, so "English" stays English in the Polish
            // table. Someone who opens the settings in a language they cannot read can still find
            // theirs in the list.
            case TextId::languageEnglish: return QStringLiteral("English");
            case TextId::languagePolish: return QStringLiteral("Polski");
            case TextId::settingsTheme: return QStringLiteral("Motyw");
            case TextId::themeModeLight: return QStringLiteral("Jasny");
            case TextId::themeModeDark: return QStringLiteral("Ciemny");
            case TextId::settingsAccent: return QStringLiteral("Kolor akcentu");
            case TextId::settingsTerminal: return QStringLiteral("Terminal");
            // The space at the end belongs to the text: the value is expected right after it,
            // giving for example "Rozmiar czcionki: 14". Trimming it as stray whitespace would
            // glue the number to the colon.
            case TextId::settingsFontSize: return QStringLiteral("Rozmiar czcionki: ");
            case TextId::settingsColorScheme: return QStringLiteral("Schemat kolorów");
            case TextId::settingsCursor: return QStringLiteral("Kursor");
            case TextId::keepAwakeTitle: return QStringLiteral("Nie wygaszaj ekranu w terminalu");
            case TextId::keepAwakeSubtitle: return QStringLiteral("Przydatne przy obserwowaniu długich zadań");
            case TextId::altScrollTitle: return QStringLiteral("Przewijanie w tmux/vim");
            case TextId::altScrollHint: return QStringLiteral("Gdy program nie obsługuje myszy (np. tmux z wyłączoną myszą)");
            case TextId::altScrollMouse: return QStringLiteral("Kółko myszy");
            case TextId::altScrollTmux: return QStringLiteral("tmux copy-mode");
            case TextId::altScrollArrows: return QStringLiteral("Klawisze strzałek");
            case TextId::tmuxPrefixTitle: return QStringLiteral("Prefiks tmux");
            case TextId::tmuxPrefixSubtitle: return QStringLiteral("Do przewijania w tmux; z agentem wykrywany automatycznie");
            case TextId::keyBarSwitch: return QStringLiteral("Pokaż pasek klawiszy");
            case TextId::keyBarSwitchSubtitle: return QStringLiteral("Dodatkowe klawisze (Esc, Ctrl, strzałki) pod terminalem");
            case TextId::keyBarTileSubtitle: return QStringLiteral("Wybierz klawisze nad klawiaturą, ich kolejność i układ");
            case TextId::pushTitle: return QStringLiteral("Powiadomienia z serwerów");
            // Separates two kinds of notice: those shown on this computer while the app is
            // running, and push messages from the server that go to the phone when the app is
            // closed. The wording is specific to a desktop, as the opening "Na tym komputerze"
            // shows.
            case TextId::pushSubtitle: return QStringLiteral("Na tym komputerze: powiadomienie, gdy sesja w karcie lub oknie w tle zakończy długie polecenie albo dostanie wiadomość, dopóki aplikacja działa. Powiadomienia push z serwera (przy zamkniętej aplikacji) trafiają na telefon.");
            case TextId::notificationOpen: return QStringLiteral("Otwórz");
            case TextId::browsersTitle: return QStringLiteral("Przeglądarki");
            case TextId::browsersSubtitle: return QStringLiteral("Wpuść przeglądarkę na jakiś czas; wpuszczone przeglądarki");
            case TextId::browsersExplanation:
                return QStringLiteral("Przeglądarki wpuszczone z tego telefonu. Odłączenie od razu kończy ich połączenia i usuwa ich klucze z serwerów; dostęp kończy się też sam o podanej godzinie.");
            case TextId::browsersUnreachable:
                // Describes a half-finished removal: the keys are already gone from the servers,
                // but connections that are open may last until the relay can be reached. Both
                // halves matter, since the first alone would suggest that access had ended
                // completely.
                return QStringLiteral("Nie udało się połączyć z serwerem Ostrel: otwarte połączenia mogą trwać, dopóki to się nie uda. Klucze zostały usunięte z serwerów.");
            case TextId::settingsSecurity: return QStringLiteral("Bezpieczeństwo");
            // The beginning of a phrase that the choices complete. With lockSecondsAway it reads
            // "Blokuj po 30 s nieobecności", and lockImmediately is the choice for no delay at
            // all.
            case TextId::lockAfterTitle: return QStringLiteral("Blokuj po");
            case TextId::lockImmediately: return QStringLiteral("Od razu");
            case TextId::importedKeysTitle: return QStringLiteral("Zaimportowane klucze");
            case TextId::settingsMore: return QStringLiteral("Więcej");
            case TextId::diagTitle: return QStringLiteral("Diagnostyka");
            case TextId::aboutTile: return QStringLiteral("O programie Ostrel SSH");
            case TextId::diagShippingTitle: return QStringLiteral("Wysyłaj dziennik diagnostyczny na mój serwer");
            // Repeats the log path and the list of contents from the consent text in shorter form.
            // The user agrees on the basis of those statements, so a change to the path or to what
            // is recorded has to be made in both places.
            case TextId::diagShippingSubtitle: return QStringLiteral("Agent zapisuje go w ~/.local/state/ostrel-ssh/app.log. Zawiera tylko zdarzenia (połączenia, błędy, liczby znaków) — nigdy treści terminala, haseł ani wpisanego tekstu.");
            case TextId::keysIntro: return QStringLiteral("Klucze OpenSSH (ed25519, ECDSA, RSA) i PuTTY .ppk, z hasłem lub bez. Zaimportowany klucz był plikiem, więc jego kopie mogą istnieć gdzie indziej; aplikacja trzyma go w swoim bezpiecznym magazynie. Klucz urządzenia jest bezpieczniejszy: powstaje w bezpiecznym sprzęcie i nigdy go nie opuszcza.");
            case TextId::copyPublicKey: return QStringLiteral("Kopiuj klucz publiczny");
            // "Go" (it) refers to the key named in the title that deleteKeyTitle builds, so this
            // sentence is meant to be read under that title and not alone.
            case TextId::deleteKeyText: return QStringLiteral("Serwery, które go używają, będą pytać o hasło.");
            case TextId::fieldPort: return QStringLiteral("Port");
            // 65535 is the highest TCP port, as the port field has 16 bits, and 0 is not a port
            // one can connect to. listenPortRange gives a narrower range for tunnels, so the two
            // texts are not interchangeable.
            case TextId::portRange: return QStringLiteral("Port 1–65535");
            case TextId::fieldUser: return QStringLiteral("Użytkownik");
            case TextId::enterUser: return QStringLiteral("Podaj użytkownika");
            case TextId::authPassword: return QStringLiteral("Hasło");
            case TextId::authDeviceKey: return QStringLiteral("Klucz urządzenia");
            case TextId::authKeyFile: return QStringLiteral("Plik klucza");
            // Explains what an empty password field means while editing: the stored password
            // stays. Without the hint, an empty field could look as if the password had been lost
            // or was about to be erased.
            case TextId::passwordKeep: return QStringLiteral("Zostaw puste, aby zachować obecne");
            case TextId::passwordStored:
                return QStringLiteral("Przechowywane w bezpiecznym magazynie tego urządzenia");
            case TextId::noImportedKey: return QStringLiteral("Brak zaimportowanego klucza");
            case TextId::deviceKeyHint:
                return QStringLiteral("Skopiuj klucz publiczny ikoną klucza na liście serwerów.");
            case TextId::jumpHost: return QStringLiteral("Przez serwer (jump host)");
            case TextId::jumpHostHelp:
                // ProxyJump is the OpenSSH option for the same arrangement and is left in English
                // so that people who know it recognise it. The text also says that the keys of
                // both servers are checked, not just that of the one in the middle.
                return QStringLiteral(
                    "Najpierw łączy się z serwerem pośrednim i przez niego dociera do tego serwera "
                    "(ProxyJump). Sprawdzane są klucze obu serwerów.");
            case TextId::jumpDirect: return QStringLiteral("Bezpośrednio");
            case TextId::agentSwitch: return QStringLiteral("Trwałe sesje przez agenta ostrel-ssh");
            case TextId::agentSwitchSubtitle:
                return QStringLiteral("Wymaga agenta zainstalowanego na serwerze");
            case TextId::tmuxSwitch: return QStringLiteral("Podłączaj do tmux");
            case TextId::tmuxSwitchSubtitle:
                return QStringLiteral("Utrzymuje sesję mimo rozłączeń, bez agenta (wymaga tmux)");
            case TextId::terminalColors: return QStringLiteral("Kolory terminala");
            case TextId::asInSettings: return QStringLiteral("Jak w ustawieniach");
            case TextId::tunnelsSection: return QStringLiteral("Tunele (przekierowanie portów)");
            case TextId::tunnelsSectionSubtitle:
                return QStringLiteral(
                    "Lokalne -L, zdalne -R i SOCKS -D; na 127.0.0.1, chyba że to zmienisz");
            case TextId::startedByHand: return QStringLiteral("Uruchamiany ręcznie");
            case TextId::addTunnel: return QStringLiteral("Dodaj tunel");
            case TextId::trustedServerKey: return QStringLiteral("Zaufany klucz serwera");
            case TextId::importFromSshConfig: return QStringLiteral("Importuj z ~/.ssh/config");
            case TextId::importFromPutty: return QStringLiteral("Importuj z PuTTY");
            // PuTTY keeps its sessions in the Windows registry, so on another system they have to
            // arrive as an exported .reg file. The phrase "w tym systemie" (on this system) makes
            // the sentence fit a system other than Windows.
            case TextId::importFromPuttySubtitle: return QStringLiteral("Zapisane sesje; w tym systemie wybierz plik .reg wyeksportowany w Windows");
            case TextId::puttyFileTitle: return QStringLiteral("Sesje PuTTY (.reg)");
            case TextId::noFileDialog: return QStringLiteral("Brak okna wyboru plików w tym systemie (w Linuksie zainstaluj xdg-desktop-portal).");
            case TextId::noServersFound: return QStringLiteral("Nie znaleziono serwerów");
            case TextId::importServersTitle: return QStringLiteral("Import serwerów");
            case TextId::importAction: return QStringLiteral("Importuj");
            case TextId::importKeysNote: return QStringLiteral("Pliki kluczy wybranych serwerów też zostaną zaimportowane (aplikacja zapyta o hasła kluczy). Serwer, którego klucza nie da się odczytać, poprosi o hasło.");
            case TextId::alreadySaved: return QStringLiteral("Już zapisany");
            case TextId::importKeyTitle: return QStringLiteral("Importuj plik klucza");
            // Nearly the same as keysIntro, which describes a key already imported, while this one
            // speaks of the key being imported now. They share the statements about formats, about
            // copies that may exist elsewhere and about the device key, so a new key format has to
            // be added to both.
            case TextId::importKeyText: return QStringLiteral("Klucze OpenSSH (ed25519, ECDSA, RSA) i PuTTY .ppk, z hasłem lub bez. Importowany klucz był plikiem, więc jego kopie mogą istnieć gdzie indziej; aplikacja trzyma go w swoim bezpiecznym magazynie. Klucz urządzenia jest bezpieczniejszy: powstaje w bezpiecznym sprzęcie i nigdy go nie opuszcza.");
            case TextId::chooseFile: return QStringLiteral("Wybierz plik");
            case TextId::forget: return QStringLiteral("Zapomnij");
            case TextId::discardTitle: return QStringLiteral("Odrzucić niezapisane zmiany?");
            case TextId::keepEditing: return QStringLiteral("Edytuj dalej");
            case TextId::discard: return QStringLiteral("Odrzuć");
            case TextId::editTunnel: return QStringLiteral("Edytuj tunel");
            case TextId::tunnelLocal: return QStringLiteral("Lokalny -L");
            case TextId::tunnelRemote: return QStringLiteral("Zdalny -R");
            case TextId::tunnelSocks: return QStringLiteral("SOCKS -D");
            // This text and the next are mirror images. A local tunnel listens on this device and
            // its target is looked up from the server, while a remote one listens on the server
            // and its target is looked up from this device. Swapping them would have the user
            // enter a host that the wrong side has to find.
            case TextId::tunnelLocalHelp:
                return QStringLiteral(
                    "Port na tym urządzeniu prowadzi do hosta i portu widzianych z serwera.");
            case TextId::tunnelRemoteHelp:
                return QStringLiteral(
                    "Port na serwerze prowadzi do hosta i portu widzianych z tego urządzenia.");
            case TextId::tunnelSocksHelp:
                // A SOCKS tunnel has no fixed target, because the application that uses the proxy
                // names one for each connection. That is why the text speaks of a port and of
                // where the traffic comes out, but of no target host.
                return QStringLiteral(
                    "Proxy SOCKS5 na tym urządzeniu (bez hasła). Aplikacje same wybierają cel; "
                    "ruch wychodzi z serwera.");
            case TextId::portOnServer: return QStringLiteral("Port na serwerze");
            case TextId::portOnDevice: return QStringLiteral("Port na tym urządzeniu");
            case TextId::targetHost: return QStringLiteral("Host docelowy");
            case TextId::targetPort: return QStringLiteral("Port docelowy");
            case TextId::startWithSession: return QStringLiteral("Uruchamiaj razem z sesją");
            case TextId::listenAll:
                return QStringLiteral("Nasłuchuj na wszystkich interfejsach (0.0.0.0)");
            case TextId::listenAllWarning:
                return QStringLiteral(
                    "Każdy, kto może dotrzeć do tego portu przez sieć, będzie mógł wtedy korzystać "
                    "z tunelu. Nie włączaj tego bez potrzeby.");
            // Starts at 1024 because Unix systems by default reserve lower ports for privileged
            // processes, so an ordinary user cannot open a listening port there. portRange starts
            // at 1 because connecting to a low port, such as 22 for SSH, needs no privilege.
            case TextId::listenPortRange: return QStringLiteral("Port 1024–65535");
            case TextId::agentHelpTitle: return QStringLiteral("Zainstaluj agenta");
            case TextId::agentHelpIntro:
                return QStringLiteral(
                    "Darmowy agent ostrel-ssh działa na Twoim serwerze z Linuksem jako Twój zwykły "
                    "użytkownik. Umożliwia parowanie kodem QR, sesje, które przetrwają rozłączenia "
                    "i restarty serwera, oraz powiadomienia. Nie otwiera żadnych portów — działa "
                    "przez Twój istniejący serwer SSH. Zwykłe SSH działa i bez niego.");
            case TextId::agentStep1: return QStringLiteral("Zainstaluj na serwerze");
            // Many of the agent help texts from here on end in a colon because a command is meant
            // to come straight after them. The command itself is not part of the translation, so
            // the colon must stay and nothing should be added after it.
            case TextId::agentStep1Text:
                return QStringLiteral(
                    "Dowolny Linux (x86_64 lub ARM64), bez uprawnień roota — uruchom na serwerze:");
            case TextId::agentStep1Note:
                return QStringLiteral(
                    "Instaluje się w ~/.local/bin po sprawdzeniu sumy kontrolnej pobranego pliku. "
                    "Potem agent sam się aktualizuje podpisanymi aktualizacjami.");
            case TextId::agentPackagesHeading:
                return QStringLiteral("Albo menedżerem pakietów Twojego systemu:");
            case TextId::agentPkgDebian:
                return QStringLiteral("Debian / Ubuntu / Mint / Raspberry Pi OS");
            case TextId::agentPkgDebianNote:
                return QStringLiteral(
                    "Podpisane repozytorium: agent aktualizuje się razem z systemem (apt upgrade) "
                    "i samodzielnie.");
            case TextId::agentPkgFedora:
                return QStringLiteral("Fedora / RHEL / Rocky / Alma / CentOS Stream");
            case TextId::agentPkgRpmNote:
                return QStringLiteral(
                    "Podpisane repozytorium: aktualizacje przychodzą razem z systemem (dnf/zypper "
                    "update).");
            case TextId::agentPkgSuse: return QStringLiteral("openSUSE / SLES");
            case TextId::agentPkgOther:
                return QStringLiteral("Arch / Manjaro / Alpine / NixOS / inne");
            case TextId::agentPkgOtherNote:
                return QStringLiteral(
                    "Agent to jeden statyczny plik wykonywalny, więc uniwersalny instalator działa "
                    "wszędzie.");
            case TextId::agentPkgManual: return QStringLiteral("Ręcznie (bez curl | sh)");
            case TextId::agentPkgManualNote:
                return QStringLiteral(
                    "Pobierz plik wykonywalny samodzielnie i umieść go w katalogu z PATH.");
            case TextId::agentStep2: return QStringLiteral("Uruchom go");
            case TextId::agentStep2Text:
                return QStringLiteral("Jako użytkownik, na którego chcesz się logować (nie root):");
            case TextId::agentRootWarning:
                // Says why the choice of account matters: the device receives exactly the rights
                // of the user who runs the agent. The --root switch is given literally, as the one
                // way past the agent's refusal to run as root.
                return QStringLiteral(
                    "Nie uruchamiaj go jako root ani przez sudo. Uruchom go jako zwykły "
                    "użytkownik, na którego chcesz się logować — urządzenie dostaje dokładnie jego "
                    "uprawnienia. Agent odmawia pracy jako root, chyba że podasz --root.");
            case TextId::agentStep2Note:
                return QStringLiteral(
                    "Za pierwszym razem od razu pokazuje kod QR (ważny 5 minut). Później "
                    "„ostrel-ssh” otwiera menu sesji — kod QR jest pod „q”. Adresy serwera i port "
                    "SSH są wykrywane automatycznie.");
            case TextId::agentStep3: return QStringLiteral("Zeskanuj");
            case TextId::agentStep3Text:
                // Names three labels from this table: addServer, scanEntry and pastePairingCode.
                // They stand in the sentence exactly as on the screen, so the instruction works
                // only while those entries keep their wording.
                return QStringLiteral(
                    "W aplikacji: Dodaj serwer → Zeskanuj kod QR. Nie masz kamery? Skopiuj link "
                    "ostrel://… wypisany pod kodem i użyj opcji Wklej kod parowania.");
            case TextId::agentTroubleHeading: return QStringLiteral("Jeśli nie działa połączenie");
            case TextId::troubleAddress: return QStringLiteral("Zły lub nieosiągalny adres");
            case TextId::troubleAddressText:
                return QStringLiteral(
                    "Agent wypisuje adresy, które umieścił w kodzie. Podaj własne (domenę, "
                    "publiczny adres IP, nazwę w Tailscale) — kilka, rozdzielonych przecinkami:");
            case TextId::troubleNat: return QStringLiteral("Serwer w domu za routerem (NAT)");
            case TextId::troubleNatText:
                return QStringLiteral(
                    "Agent to wykrywa i wypisuje Twój publiczny adres IP. Spoza Twojej sieci "
                    "router musi przekierować port SSH na serwer — albo użyj VPN, np. Tailscale "
                    "lub WireGuard, i sparuj urządzenie z jego adresem.");
            case TextId::troublePort: return QStringLiteral("SSH na niestandardowym porcie");
            case TextId::troublePortText:
                return QStringLiteral("Zwykle odczytywany z sshd_config. Aby go nadpisać:");
            case TextId::troubleFirewall: return QStringLiteral("Zapora blokuje SSH");
            case TextId::troubleFirewallText:
                return QStringLiteral(
                    "Zezwól na SSH w zaporze serwera (i w grupie zabezpieczeń u dostawcy chmury):");
            // Quotes the start of errAuthRefused, so that a user who has just seen that message
            // can find the matching help. The quotation marks are escaped because they are the
            // same character that ends a C++ literal.
            case TextId::troubleRejected: return QStringLiteral("\"Serwer odrzucił logowanie\"");
            // Both the interval of 12 hours and the statement that only signed updates are
            // installed are fixed text, so neither follows a setting by itself.
            case TextId::updateIdle: return QStringLiteral("Przy starcie i co 12 godzin. Instalowane są tylko podpisane aktualizacje.");
            case TextId::updateChecking: return QStringLiteral("Sprawdzanie aktualizacji…");
            case TextId::updateUpToDate: return QStringLiteral("Masz najnowszą wersję");
            case TextId::updateInstalling: return QStringLiteral("Instalowanie aktualizacji…");
            case TextId::updateOpened: return QStringLiteral("Instalator jest otwarty — przeciągnij Ostrel SSH do folderu Aplikacje.");
            // The signature and checksum texts both end by saying that nothing was installed, so
            // the user knows the present version was left alone. updateErrorInstall makes no such
            // claim and points to a manual download instead.
            case TextId::updateErrorSignature: return QStringLiteral("Nieprawidłowy podpis aktualizacji — niczego nie zainstalowano");
            case TextId::updateErrorChecksum: return QStringLiteral("Pobrany plik jest uszkodzony (suma kontrolna) — niczego nie zainstalowano");
            case TextId::updateErrorInstall: return QStringLiteral("Instalacja się nie powiodła — pobierz nową wersję ze strony internetowej");
            case TextId::updateErrorNetwork: return QStringLiteral("Nie udało się połączyć z serwerem aktualizacji");
            case TextId::updateLater: return QStringLiteral("Później");
            case TextId::updateDownloadInstall: return QStringLiteral("Pobierz i zainstaluj");
            case TextId::updateCheckTitle: return QStringLiteral("Sprawdzaj aktualizacje");
            case TextId::updateStoreManaged: return QStringLiteral("Aktualizacje przychodzą ze sklepu, z którego zainstalowano aplikację");
            case TextId::updateTestBuild: return QStringLiteral("Automatyczne aktualizacje są wyłączone w tej wersji testowej");
            case TextId::updateAutoInstallTitle: return QStringLiteral("Instaluj automatycznie przy starcie");
            case TextId::updateAutoInstallText: return QStringLiteral("Gdy żadna sesja nie jest otwarta; aplikacja uruchomi się ponownie w nowej wersji.");
            case TextId::updateCheckNow: return QStringLiteral("Sprawdź teraz");
            case TextId::troubleRejectedText:
                return QStringLiteral(
                    "Ustawienia SSH serwera nie dopuszczają tego użytkownika "
                    "(AllowUsers/AllowGroups, DenyUsers, PermitRootLogin) — często dlatego, że "
                    "parowanie uruchomiono jako root. Sparuj ponownie jako użytkownik, który może "
                    "logować się przez SSH:");
            case TextId::troubleNoSsh: return QStringLiteral("Brak serwera SSH");
            case TextId::troubleNoSshText: return QStringLiteral("Zainstaluj serwer OpenSSH:");
            case TextId::agentManagingHeading: return QStringLiteral("Zarządzanie");
            case TextId::manageDevices: return QStringLiteral("Sparowane urządzenia");
            case TextId::manageDevicesText: return QStringLiteral("Lista urządzeń z dostępem:");
            case TextId::manageRevoke: return QStringLiteral("Odbierz dostęp urządzeniu");
            case TextId::manageRevokeText:
                return QStringLiteral("Usuń klucz urządzenia (albo wszystkie):");
            case TextId::manageSessions: return QStringLiteral("Sesje");
            case TextId::manageSessionsText: return QStringLiteral("Działające i przerwane sesje:");
            case TextId::manageSameSession: return QStringLiteral("Ta sama sesja na komputerze");
            case TextId::manageSameSessionText:
                return QStringLiteral(
                    "Z dowolnego terminala na serwerze (np. przez ssh) — „ostrel-ssh” bez "
                    "argumentów pokazuje listę. Ctrl+\\ odłącza, a sesja działa dalej:");
            case TextId::manageShare:
                return QStringLiteral("Udostępnij innemu użytkownikowi serwera");
            case TextId::manageShareText:
                // The texts in angle brackets stand for a user and a session name, and the user
                // replaces them. The sentence also names the session menu entry from shareMenu,
                // with its ellipsis, and an inflected form of newSessionAction, so those labels
                // are tied to this one.
                return QStringLiteral(
                    "Dołącza do Twojej sesji jako Ty (albo tylko patrzy, z --view) i uruchamia "
                    "„ostrel-ssh connect <ty>/<nazwa>”. W aplikacji: ⋮ obok sesji → Udostępnij… "
                    "albo pole w Nowej sesji. Zakończ udostępnianie przez „ostrel-ssh unshare”.");
            case TextId::manageHandover: return QStringLiteral("Przekaż sesję");
            case TextId::manageHandoverText:
                return QStringLiteral(
                    "Drugi użytkownik dostaje własną sesję z jej historią i katalogiem "
                    "(„ostrel-ssh take <ty>/<nazwa>” albo dotknięcie jej w aplikacji), Twoja się "
                    "kończy; działające programy nie są przenoszone. Oferta jest ważna 10 minut.");
            case TextId::manageHooks: return QStringLiteral("Powiadomienia z narzędzi AI");
            case TextId::manageHooksText:
                return QStringLiteral(
                    "Powiadomienie, gdy Claude Code, Codex, Gemini CLI, Antigravity, Cursor, "
                    "opencode lub Aider skończy pracę albo poprosi o zgodę (dodaje hook do każdego "
                    "znalezionego narzędzia, z kopią zapasową; ostrel-ssh hooks pokazuje stan):");
            case TextId::manageStatus: return QStringLiteral("Wersja i aktualizacje");
            case TextId::manageStatusText:
                return QStringLiteral("Wersja, stan aktualizacji, sesje i urządzenia:");
            // The notices in this group start in lower case and have no full stop, as short status
            // lines and not full messages. A new notice should follow that form to look right
            // beside them.
            case TextId::noticeSessionGone:
                return QStringLiteral("sesja już nie istnieje — uruchamiam nową");
            case TextId::noticeReconnected: return QStringLiteral("połączono ponownie");
            case TextId::noticeNewShell:
                return QStringLiteral(
                    "połączono ponownie — nowa powłoka; włącz tmux lub agenta, aby zachowywać "
                    "sesje");
            case TextId::noticeUnshared: return QStringLiteral("ta sesja nie jest już Ci udostępniona");
            case TextId::noticeHistoryOff:
                // Gives the reason why the old session cannot come back: the server does not keep
                // interrupted ones. The setting is quoted as it appears in the configuration file,
                // so the user can find and change it.
                return QStringLiteral(
                    "sesja się zakończyła (np. po restarcie serwera), a ten serwer nie przechowuje "
                    "przerwanych sesji (history = off w ~/.config/ostrel-ssh/config) — uruchamiam nową");
            case TextId::noticeNotInstalled:
                return QStringLiteral(
                    "ostrel-ssh nie jest zainstalowany na tym serwerze (lub nie ma go w PATH) — zobacz "
                    "„Jak zainstalować agenta”");
            case TextId::sessionsRefresh: return QStringLiteral("Odśwież");
            case TextId::noOpenSessions: return QStringLiteral("Brak otwartych sesji");
            case TextId::unnamedSession: return QStringLiteral("(bez nazwy)");
            case TextId::sessionViewOnly: return QStringLiteral("tylko podgląd");
            case TextId::sessionInterrupted: return QStringLiteral("przerwana — zostanie wznowiona");
            case TextId::anotherDevice: return QStringLiteral("inne urządzenie");
            // The ellipsis means that a further step follows, whereas shareConfirm, without it, is
            // the word for carrying out the action. The same holds for handOverMenu and
            // handOverConfirm.
            case TextId::shareMenu: return QStringLiteral("Udostępnij…");
            case TextId::handOverMenu: return QStringLiteral("Przekaż…");
            case TextId::stopSharing: return QStringLiteral("Zakończ udostępnianie");
            case TextId::endSession: return QStringLiteral("Zakończ sesję");
            case TextId::endSessionText: return QStringLiteral("Działające w niej programy zostaną zatrzymane, a jej historia usunięta.");
            case TextId::shareTitle: return QStringLiteral("Udostępnij innemu użytkownikowi tego serwera");
            case TextId::shareText: return QStringLiteral("Dołączy do tej sesji jako Ty, z Twoimi uprawnieniami. Możesz to w każdej chwili zakończyć.");
            case TextId::viewOnlySwitch: return QStringLiteral("Tylko podgląd (bez klawiatury)");
            case TextId::shareConfirm: return QStringLiteral("Udostępnij");
            case TextId::handOverTitle: return QStringLiteral("Przekaż sesję");
            // The validity of 10 minutes also stands in manageHandoverText, together with the same
            // warning that running programs are not carried over. The two should give the same
            // number and the same limits.
            case TextId::handOverText: return QStringLiteral("Użytkownik dostanie własną sesję z historią i katalogiem tej sesji, a Twoja się zakończy. Działające programy nie zostaną przeniesione. Oferta jest ważna przez 10 minut.");
            case TextId::handOverConfirm: return QStringLiteral("Przekaż");
            case TextId::serverUserLabel: return QStringLiteral("Nazwa użytkownika na serwerze");
            // A sample value and not a label, like "web" and "htop" below. They show what kind of
            // entry is expected, and as a user name, a session name and a command they need no
            // translation.
            case TextId::serverUserHint: return QStringLiteral("bob");
            case TextId::sessionNameLabel: return QStringLiteral("Nazwa (opcjonalnie)");
            case TextId::sessionNameHint: return QStringLiteral("web");
            case TextId::sessionNameError: return QStringLiteral("Do 32 znaków: litery, cyfry, . _ -");
            case TextId::runAtStartLabel: return QStringLiteral("Uruchom na starcie (opcjonalnie)");
            case TextId::runAtStartHint: return QStringLiteral("htop");
            case TextId::saveAsTemplate: return QStringLiteral("Zapisz jako szablon");
            case TextId::shareWithLabel: return QStringLiteral("Udostępnij (opcjonalnie)");
            case TextId::userNameError: return QStringLiteral("Nieprawidłowa nazwa użytkownika");
            case TextId::startAction: return QStringLiteral("Uruchom");
            // The agent version is part of the sentence. If the feature behind this message comes
            // to need a later agent, the number has to be raised here by hand.
            case TextId::agentTooOld: return QStringLiteral("Wymaga agenta 0.1.25 lub nowszego na serwerze (ostrel-ssh update).");
            case TextId::errNoSessionList: return QStringLiteral("brak listy sesji");
            case TextId::errNoAnswer: return QStringLiteral("brak odpowiedzi");
            case TextId::bannerConnecting: return QStringLiteral("Łączenie…");
            case TextId::bannerReconnecting: return QStringLiteral("Ponowne łączenie…");
            case TextId::bannerNow: return QStringLiteral("Teraz");
            case TextId::bannerNowTooltip: return QStringLiteral("Spróbuj ponownie teraz");
            case TextId::keyBarTitle: return QStringLiteral("Pasek klawiszy");
            case TextId::keyBarDefaults: return QStringLiteral("Domyślne");
            case TextId::keyBarTwoRows: return QStringLiteral("Dwa rzędy");
            case TextId::keyBarHint: return QStringLiteral("Przeciągnij, aby zmienić kolejność; ✕ usuwa klawisz.");
            case TextId::keyBarAddKey: return QStringLiteral("Dodaj klawisz");
            case TextId::sessionEnded: return QStringLiteral("sesja zakończona");
            case TextId::passwordRefusedLine:
                // Explains why there is no automatic retry: repeated wrong passwords can lead a
                // server to block the client's address. The user therefore has to open the server
                // again and type the password, which is the step the text asks for.
                return QStringLiteral(
                    "Serwer odrzucił hasło. Otwórz serwer ponownie, aby je wpisać — aplikacja nie "
                    "ponawia prób sama, więc serwer nie zablokuje Twojego adresu IP.");
            case TextId::deviceRevokedLine:
                return QStringLiteral(
                    "Serwer nie akceptuje już tego urządzenia (dostęp cofnięto lub zmienił się jego "
                    "klucz). Sparuj je ponownie: uruchom ostrel-ssh pair na serwerze.");
            // The same word as dismiss at the top, under another id. Several words repeat like
            // this, for example "Hasło", "Gotowe" and "Więcej". Separate ids let one place be
            // reworded without changing the others.
            case TextId::closeAction: return QStringLiteral("Zamknij");
            case TextId::addSnippet: return QStringLiteral("Dodaj polecenie");
            case TextId::snippetsHint: return QStringLiteral("Wybierz, aby uruchomić; przytrzymaj, aby wstawić bez Enter");
            case TextId::editSnippet: return QStringLiteral("Edytuj polecenie");
            case TextId::fieldCommand: return QStringLiteral("Polecenie");
            case TextId::moveUp: return QStringLiteral("Przesuń w górę");
            case TextId::moveDown: return QStringLiteral("Przesuń w dół");
            case TextId::snippetsEmpty: return QStringLiteral("Brak zapisanych poleceń.");
            case TextId::serverInfoLoad: return QStringLiteral("Obciążenie");
            case TextId::serverInfoMemory: return QStringLiteral("Pamięć");
            case TextId::serverInfoDisk: return QStringLiteral("Dysk /");
            case TextId::connectAgain: return QStringLiteral("Połącz ponownie");
            case TextId::newSessionAction: return QStringLiteral("Nowa sesja");
            case TextId::copyAction: return QStringLiteral("Kopiuj");
            case TextId::copied: return QStringLiteral("Skopiowano");
            case TextId::pasteAction: return QStringLiteral("Wklej");
            case TextId::serversTooltip: return QStringLiteral("Serwery");
            case TextId::newTab: return QStringLiteral("Nowa karta");
            case TextId::closeTab: return QStringLiteral("Zamknij kartę");
            case TextId::closeAllTabsTitle: return QStringLiteral("Zamknąć wszystkie karty?");
            case TextId::tunnelsSheetTitle: return QStringLiteral("Tunele");
            case TextId::tunnelsEmpty: return QStringLiteral("Ten serwer nie ma jeszcze tuneli.");
            case TextId::tunnelStopped: return QStringLiteral("Zatrzymany");
            case TextId::tunnelStarting: return QStringLiteral("Uruchamianie…");
            case TextId::tunnelActive: return QStringLiteral("Aktywny");
            case TextId::tunnelPortBusy: return QStringLiteral("Port zajęty");
            case TextId::tunnelReconnecting: return QStringLiteral("Ponowne łączenie…");
            // Covers a count of exactly one, and tunnelsActiveMany covers the other counts. The
            // caller has to choose between the two, because the method has no singular form of its
            // own.
            case TextId::tunnelsActiveOne: return QStringLiteral("1 aktywne przekierowanie portu");
            case TextId::moreActions: return QStringLiteral("Więcej");
            case TextId::snippetsAction: return QStringLiteral("Polecenia");
            case TextId::menuSessions: return QStringLiteral("Sesje…");
            case TextId::menuServerInfo: return QStringLiteral("Informacje o serwerze");
            case TextId::menuFiles: return QStringLiteral("Pliki (SFTP)");
            case TextId::menuTunnels: return QStringLiteral("Tunele");
            case TextId::menuKeyBar: return QStringLiteral("Pasek klawiszy…");
            case TextId::transferWaiting: return QStringLiteral("Oczekuje");
            case TextId::fmThisComputer: return QStringLiteral("Ten komputer");
            case TextId::fmUploadToServer: return QStringLiteral("Wyślij na serwer");
            case TextId::fmDownloadToComputer: return QStringLiteral("Pobierz na komputer");
            case TextId::fmNewFolder: return QStringLiteral("Nowy folder");
            case TextId::fmRefresh: return QStringLiteral("Odśwież");
            case TextId::fmUp: return QStringLiteral("W górę");
            case TextId::fmHomeFolder: return QStringLiteral("Folder domowy");
            case TextId::fmEmptyFolder: return QStringLiteral("Pusty folder");
            case TextId::fmOpen: return QStringLiteral("Otwórz");
            case TextId::fmRename: return QStringLiteral("Zmień nazwę");
            case TextId::fmPermissions: return QStringLiteral("Uprawnienia");
            case TextId::fmName: return QStringLiteral("Nazwa");
            case TextId::fmDeleteText: return QStringLiteral("Foldery są usuwane razem z całą zawartością. Tego nie można cofnąć.");
            case TextId::fmRead: return QStringLiteral("Odczyt");
            case TextId::fmWrite: return QStringLiteral("Zapis");
            case TextId::fmExecute: return QStringLiteral("Wykonanie");
            case TextId::fmOwner: return QStringLiteral("Właściciel");
            case TextId::fmGroup: return QStringLiteral("Grupa");
            case TextId::fmOthers: return QStringLiteral("Pozostali");
            case TextId::fmCancelTransfer: return QStringLiteral("Anuluj przesyłanie");
            case TextId::fmSkipAll: return QStringLiteral("Pomiń wszystkie");
            case TextId::fmSkip: return QStringLiteral("Pomiń");
            case TextId::fmOverwriteAll: return QStringLiteral("Nadpisz wszystkie");
            case TextId::fmOverwrite: return QStringLiteral("Nadpisz");
            case TextId::fmTransfers: return QStringLiteral("Przesyłanie");
            case TextId::fmClearFinished: return QStringLiteral("Usuń zakończone");
            case TextId::fmQueueHint: return QStringLiteral("Przeciągnij pliki między panelami lub z menedżera plików");
            case TextId::fmRetry: return QStringLiteral("Ponów");
            case TextId::fmRemoveFromList: return QStringLiteral("Usuń z listy");
            case TextId::transferDone: return QStringLiteral("Gotowe");
            case TextId::transferCancelled: return QStringLiteral("Anulowano");
            case TextId::transferSkipped: return QStringLiteral("Pominięto");
        }
        // Reached only when the id has no case above, for instance a newly added one. The caller
        // then gets an empty QString, so the gap shows as a blank label and not as an error or a
        // text in another language.
        return {};
    }

    // For the name "Laptop" and a count of 3 this gives: „Laptop” może otworzyć 3 serwery. The
    // number is converted explicitly and the single characters are written as u' ' and u'.', so
    // that they are added to the string as UTF-16 characters.
    QString webGranted(const QString& name, int count) const override {
        return QStringLiteral("„") + name + QStringLiteral("” może otworzyć ") +
               QString::number(count) + u' ' + servers(count) + u'.';
    }

    QString keyBarRemove(const QString& label) const override {
        return QStringLiteral("Usuń ") + label;
    }

    // Takes the name before the count, while linkReceived takes the count first. Each follows its
    // own signature in the base class, and the order of the words in the sentence is separate from
    // both.
    QString linkDone(const QString& name, int count) const override {
        return QStringLiteral("Wysłano ") + QString::number(count) + u' ' + servers(count) +
               QStringLiteral(" do urządzenia ") + name + u'.';
    }

    QString installKeyNotAdded(const QString& error) const override {
        return QStringLiteral("Nie dodano klucza: ") + error;
    }

    QString installJumpFailed(const QString& jumpHost) const override {
        return QStringLiteral("Nie dodano: nie udało się dodać klucza do serwera pośredniego ") + jumpHost;
    }

    // The host lands inside a bracket that opens in the first literal and closes in the second, so
    // the two halves only make sense together. The bracket gives two possible causes: no
    // connection to that host, or a server that reaches the internet from a different address.
    QString webCannotVouch(const QString& relayHost) const override {
        return QStringLiteral("Ten serwer nie mógł poręczyć za przeglądarkę przed serwerem Ostrel "
                              "(brak połączenia z ") +
               relayHost +
               QStringLiteral(" albo łączy się z internetem z innego adresu). Wybierz "
                              "„Przez ten telefon”.");
    }

    QString linkReceived(int count, const QString& name) const override {
        return QStringLiteral("Dodano ") + QString::number(count) + u' ' + servers(count) +
               QStringLiteral(" z urządzenia ") + name;
    }

    // The noun follows the total and not the number done, because the total is the number read
    // last before it. So 2 of 5 gives "2/5 plików" and 1 of 3 gives "1/3 pliki", and the word does
    // not change while the transfer advances.
    QString transferFiles(int done, int total) const override {
        QString files;
        switch (pluralCategory(localeName(), total)) {
            case PluralCategory::one: files = QStringLiteral("pliku"); break;
            case PluralCategory::few: files = QStringLiteral("pliki"); break;
            default: files = QStringLiteral("plików"); break;
        }
        return QString::number(done) + u'/' + QString::number(total) + u' ' + files;
    }

    QString transferFailed(const QString& error) const override {
        return QStringLiteral("Błąd: ") + error;
    }

    // Unlike in transferFiles, each form here begins with its own space, so the number is joined
    // to it directly. A count of 5 gives "pominięto 5 plików specjalnych". Both the noun and the
    // adjective change with the number, which is why whole phrases are chosen.
    QString transferSpecialSkipped(int count) const override {
        QString files;
        switch (pluralCategory(localeName(), count)) {
            case PluralCategory::one: files = QStringLiteral(" plik specjalny"); break;
            case PluralCategory::few: files = QStringLiteral(" pliki specjalne"); break;
            default: files = QStringLiteral(" plików specjalnych"); break;
        }
        return QStringLiteral("pominięto ") + QString::number(count) + files;
    }

    // Like the other path errors below, it starts in lower case and ends with the path. That lets
    // it stand behind a prefix such as "Błąd: " from transferFailed, and a long path does not push
    // the explanation out of sight.
    QString errSourceNotFound(const QString& path) const override {
        return QStringLiteral("nie znaleziono: ") + path;
    }

    QString errUnsafeFileName(const QString& name) const override {
        return QStringLiteral("niebezpieczna nazwa pliku: ") + name;
    }

    QString errNotAFolder(const QString& path) const override {
        return QStringLiteral("to nie jest folder: ") + path;
    }

    QString errIsAFolder(const QString& path) const override {
        return QStringLiteral("to jest folder: ") + path;
    }

    QString errSameFile(const QString& path) const override {
        return QStringLiteral("źródło i cel to ten sam plik: ") + path;
    }

    // Meant for entries that are neither a regular file nor a folder. On Unix systems these are
    // things like sockets, pipes and device nodes, which have no ordinary contents to copy.
    QString errNotRegularFile(const QString& path) const override {
        return QStringLiteral("to nie jest zwykły plik ani folder: ") + path;
    }

    QString errTooManyEntries(const QString& path) const override {
        return QStringLiteral("za dużo pozycji: ") + path;
    }

    QString fmFileError(const QString& error) const override {
        return QStringLiteral("Błąd pliku: ") + error;
    }

    QString fmScreenTitle(const QString& server) const override {
        return server + QStringLiteral(" — SFTP");
    }

    // The title for one entry, which can be shown by name. For several entries sftpDeleteMany
    // shows their number instead. The warning that folders go with all their contents is in
    // fmDeleteText, not in either title.
    QString fmDeleteOneTitle(const QString& name) const override {
        return QStringLiteral("Usunąć „") + name + QStringLiteral("”?");
    }

    QString fmPermissionsTitle(const QString& name) const override {
        return QStringLiteral("Uprawnienia „") + name + QStringLiteral("”");
    }

    QString fmConflictTitle(const QString& name) const override {
        return QStringLiteral("„") + name + QStringLiteral("” już istnieje");
    }

    // The size arrives as finished text, unit included, and is placed in the brackets unchanged.
    // Both parameters are strings, so passing them in the wrong order would compile and put the
    // path where the size belongs.
    QString fmConflictText(const QString& path, const QString& size) const override {
        return QStringLiteral("Zastąpić ") + path + QStringLiteral(" (") + size + QStringLiteral(")?");
    }

    QString fmIntoItself(const QString& name) const override {
        return QStringLiteral("Nie można skopiować „") + name + QStringLiteral("” do niego samego");
    }

    // Handles a single entry too: 1 gives "Usunąć 1 element?", 3 gives "Usunąć 3 elementy?" and 12
    // gives "Usunąć 12 elementów?". The last branch holds the form used after fractions, as in
    // servers().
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

    QString sessionsOn(const QString& host) const override { return QStringLiteral("Sesje na ") + host; }
    QString endSessionTitle(const QString& name) const override {
        return QStringLiteral("Zakończyć \"") + name + QStringLiteral("\"?");
    }
    // The prefix "~/" is added here, so the name has to be relative to the home folder and come
    // without a leading slash or tilde. For "projekt" the user reads "Utwórz ~/projekt i zacznij
    // tam".
    QString createDirAndStart(const QString& name) const override {
        return QStringLiteral("Utwórz ~/") + name + QStringLiteral(" i zacznij tam");
    }
    // The pronoun "ją" (it) is feminine because it stands for "sesja". The line therefore needs to
    // appear beside the session it speaks of, since it names only the owner.
    QString handsOverToYou(const QString& owner) const override {
        return owner + QStringLiteral(" przekazuje ją Tobie — wybierz ją, aby przejąć");
    }
    QString pairedWith(const QString& name) const override { return QStringLiteral("Sparowano z ") + name; }
    QString browsersEmpty(const QString& address) const override {
        return QStringLiteral("Brak przeglądarek. Aby wpuścić przeglądarkę, otwórz ") + address +
               QStringLiteral(" na komputerze i zeskanuj jej kod.");
    }
    QString browserUntil(const QString& time) const override { return QStringLiteral("do ") + time; }
    QString browserServerCount(int count) const override {
        return QString::number(count) + u' ' + servers(count);
    }
    QString linkValidFor(const QString& remaining) const override {
        return QStringLiteral("Ważny jeszcze ") + remaining;
    }
    QString browserAccessHeader(const QString& name) const override {
        return QStringLiteral("Wpuść „") + name + QStringLiteral("” do swoich sesji");
    }
    // In Polish only the number 1 falls into the singular, so that branch can have the digit
    // written in. Other counts are converted: 3 and 24 give "godziny", 8 and 12 give "godzin". 12
    // ends in 2 but still takes the second form, which is why the choice is left to pluralCategory
    // and not to the last digit.
    QString browserHours(int hours) const override {
        switch (pluralCategory(localeName(), hours)) {
            case PluralCategory::one: return QStringLiteral("1 godzina");
            case PluralCategory::few: return QString::number(hours) + QStringLiteral(" godziny");
            default: return QString::number(hours) + QStringLiteral(" godzin");
        }
    }
    // Works like browserHours with another noun. A count of 0 takes the default branch and reads
    // "0 połączeń", so the caller needs no special case for a bridge that has no connections yet.
    QString bridgeConnections(int count) const override {
        switch (pluralCategory(localeName(), count)) {
            case PluralCategory::one: return QStringLiteral("1 połączenie");
            case PluralCategory::few: return QString::number(count) + QStringLiteral(" połączenia");
            default: return QString::number(count) + QStringLiteral(" połączeń");
        }
    }
    QString sendToDeviceHeader(const QString& name) const override {
        return QStringLiteral("Dodaj „") + name + QStringLiteral("” do:");
    }
    QString pairingFailed(const QString& reason) const override {
        return QStringLiteral("Parowanie nie powiodło się: ") + reason;
    }
    QString pairLinkConfirm(const QString& name, const QString& user, const QString& addresses,
                            int port) const override {
        // The four values are passed in one arg() call, which fills all the markers in a single
        // pass. With a chain of separate calls, a name that contained "%2" would itself be taken
        // for a marker and replaced by a later value. This form takes strings only, hence the
        // conversion of the port. User "admin", address "nas" and port 22 give "(admin@nas:22)".
        return QStringLiteral("Link chce dodać serwer \"%1\" (%2@%3:%4) i sparować z nim to "
                              "urządzenie. Dodaj go tylko wtedy, gdy to Ty rozpocząłeś parowanie.")
            .arg(name, user, addresses, QString::number(port));
    }
    QString sessionFrom(const QString& owner) const override { return QStringLiteral("od ") + owner; }
    QString sharedWith(const QString& users) const override { return QStringLiteral("udostępniona: ") + users; }
    QString openOnDevice(const QString& label) const override { return QStringLiteral("otwarta na: ") + label; }
    // For counts above one, since openOnDevice has its own wording without a number. A count of 2
    // gives "otwarta na 2 urządzeniach: " and then the labels, which arrive already joined into
    // one string.
    QString openOnDevices(int count, const QString& labels) const override {
        // The locative plural is one form for every count above one.
        return QStringLiteral("otwarta na ") + QString::number(count) + QStringLiteral(" urządzeniach: ") + labels;
    }
    QString deleteTemplateTitle(const QString& name) const override {
        return QStringLiteral("Usunąć szablon „") + name + QStringLiteral("”?");
    }

    QString linkErrRelay(const QString& detail) const override {
        return QStringLiteral("Serwer pośredniczący jest nieosiągalny: ") + detail;
    }

    // The first argument is the key the app had on record and the second the one the server has
    // just shown. Both are plain strings, so swapping them would compile and tell the user the
    // opposite of what happened.
    QString errHostKeyMismatch(const QString& expected, const QString& presented) const override {
        return QStringLiteral("Klucz serwera się zmienił! Oczekiwano ") + expected +
               QStringLiteral(", otrzymano ") + presented +
               QStringLiteral(". Połączenie przerwane — to może być atak typu man-in-the-middle.");
    }
    QString tunnelError(const QString& message) const override { return QStringLiteral("Błąd: ") + message; }
    QString tunnelsActiveMany(int count) const override {
        // Only the "few" category needs its own wording. The rest share the genitive: 3 gives "3
        // aktywne przekierowania portów" and 5 gives "5 aktywnych przekierowań portów". The number
        // 1 would also land in the second form, so it has to go through the id tunnelsActiveOne
        // instead.
        const bool few = pluralCategory(QStringLiteral("pl"), count) == PluralCategory::few;
        return QString::number(count) +
               (few ? QStringLiteral(" aktywne przekierowania portów") : QStringLiteral(" aktywnych przekierowań portów"));
    }

    QString keyUnsupported(const QString& detail) const override {
        return QStringLiteral("Nieobsługiwany plik klucza: ") + detail;
    }

    // Builds three paragraphs: which server is being contacted, its key, and how to check it. The
    // fingerprint gets a line to itself so that it can be compared with the output of ssh-keygen
    // -lf, which prints the fingerprint of a key file. All three parameters are strings, so their
    // order has to be watched by the caller.
    QString trustBody(const QString& label, const QString& keyType,
                      const QString& fingerprint) const override {
        return QStringLiteral("Pierwsze połączenie z ") + label +
               QStringLiteral(".\n\nKlucz serwera (") + keyType + QStringLiteral("):\n") +
               fingerprint +
               QStringLiteral(
                   "\n\nPorównaj z wynikiem polecenia „ssh-keygen -lf "
                   "/etc/ssh/ssh_host_ed25519_key.pub” na serwerze.");
    }

    // Tells the user that the password will be saved on this device before they type it. The user
    // comes first and the server second, and both are strings, so the compiler would not notice a
    // swap.
    QString passwordPrompt(const QString& user, const QString& hostName) const override {
        return QStringLiteral("Hasło użytkownika ") + user + QStringLiteral(" na serwerze ") +
               hostName + QStringLiteral(". Zostanie zapisane na tym urządzeniu.");
    }

    QString passwordRejected(const QString& user) const override {
        return QStringLiteral("Serwer odrzucił hasło użytkownika ") + user +
               QStringLiteral(". Wpisz je ponownie — zastąpi zapisane.");
    }
    QString importFileNotFound(const QString& path) const override {
        return QStringLiteral("Nie znaleziono pliku ") + path;
    }
    QString serversImported(int count) const override {
        // Has to come before the plural choice. Zero would otherwise fall into the default branch
        // and read "Zaimportowano 0 serwerów", where a plain statement that there was nothing new
        // is clearer.
        if (count == 0) return QStringLiteral("Brak nowych serwerów");
        switch (pluralCategory(QStringLiteral("pl"), count)) {
            case PluralCategory::one: return QStringLiteral("Zaimportowano 1 serwer");
            case PluralCategory::few:
                return QStringLiteral("Zaimportowano ") + QString::number(count) + QStringLiteral(" serwery");
            default:
                return QStringLiteral("Zaimportowano ") + QString::number(count) + QStringLiteral(" serwerów");
        }
    }
    // Shows only the number in brackets, for example "Importuj (3)". With no noun after it, no
    // plural form has to be chosen.
    QString importCount(int count) const override {
        return QStringLiteral("Importuj (") + QString::number(count) + u')';
    }
    QString importVia(const QString& jump) const override { return QStringLiteral("przez ") + jump; }
    QString passphraseFor(const QString& fileName) const override {
        return QStringLiteral("Hasło klucza ") + fileName;
    }
    QString cannotReadKey(const QString& error) const override {
        return QStringLiteral("Nie można odczytać klucza: ") + error;
    }
    QString keyImported(const QString& name) const override {
        return QStringLiteral("Zaimportowano klucz ") + name;
    }

    QString lockTooManyAttempts(const QString& wait) const override {
        return QStringLiteral("Zbyt wiele prób — spróbuj ponownie za ") + wait;
    }

    QString sessionEndedCode(int code) const override {
        return QStringLiteral("sesja zakończona, kod ") + QString::number(code);
    }

    // The abbreviations "d" and "h" do not change with the number, so no plural choice is needed.
    // The values are printed as given and hours are not carried over into days, so the caller has
    // to pass the hours left after the full days: 12 and 5 give "czas pracy 12 d 5 h".
    QString serverUptime(long long days, int hours) const override {
        return QStringLiteral("czas pracy ") + QString::number(days) + QStringLiteral(" d ") + QString::number(hours) +
               QStringLiteral(" h");
    }

    QString updateAvailable(const QString& label) const override {
        return QStringLiteral("Dostępna jest nowa wersja ") + label;
    }

    QString updateDownloading(int percent) const override {
        return QStringLiteral("Pobieranie aktualizacji… ") + QString::number(percent) + QStringLiteral("%");
    }

    // Load values of 0.5, 1.25 and 2 on 4 processors give "0,50 1,25 2,00 · 4 CPU". The values are
    // separated by spaces because the comma is already the decimal mark in Polish. An empty list
    // is no error and leaves just the part from the dot onwards.
    QString serverLoad(const QList<double>& load, int cpus) const override {
        QStringList values;
        // QString::number writes a dot whatever the system language, so it is turned into the
        // Polish decimal comma here. The fixed format with two places keeps the values equally
        // precise and never switches to exponents, so the dot is the only character to replace.
        for (double value : load) values << QString::number(value, 'f', 2).replace(u'.', u',');
        return values.join(u' ') + QStringLiteral(" · ") + QString::number(cpus) + QStringLiteral(" CPU");
    }

    // Prints both values with one decimal and a comma: 3.24 and 15.5 give "3,2 GB / 15,5 GB". The
    // numbers are shown as passed, with no conversion between units, so the caller has to supply
    // them already scaled.
    QString serverUsage(double usedGiB, double totalGiB) const override {
        return QString::number(usedGiB, 'f', 1).replace(u'.', u',') + QStringLiteral(" GB / ") +
               QString::number(totalGiB, 'f', 1).replace(u'.', u',') + QStringLiteral(" GB");
    }

    // The whole phrase is chosen and not just the noun, since in Polish the verb and the adjective
    // change too: "1 karta jest otwarta", "3 karty są otwarte", "5 kart jest otwartych". The
    // sentence after it separates agent sessions, which go on running on the server, from plain
    // SSH shells, which end.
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

    // For files that could not be read but were put aside, so the app goes on without them. The
    // list should hold at least one name, since an empty one would leave a colon followed directly
    // by a full stop.
    QString dataSetAside(const QStringList& fileNames) const override {
        return QStringLiteral(
                   "Części zapisanych danych nie udało się odczytać i odłożono je na bok: ") +
               fileNames.join(QStringLiteral(", ")) +
               QStringLiteral(". Ostrel SSH uruchomił się bez nich.");
    }

    // The worse case beside dataSetAside: the files could neither be read nor copied. The app then
    // leaves them untouched, and the text warns that changes to that data will not be saved. The
    // two messages must not be swapped, because only this one announces such a loss.
    QString dataKeptAsIs(const QStringList& fileNames) const override {
        return QStringLiteral("Części zapisanych danych nie udało się odczytać ani skopiować: ") +
               fileNames.join(QStringLiteral(", ")) +
               QStringLiteral(". Ostrel SSH uruchomił się bez nich i nie zmienia tych plików, "
                              "więc zmiany w nich nie zostaną zapisane.");
    }

    // Continues the phrase begun by lockAfterTitle. The abbreviation "s" is the same for every
    // number, as is "min" in lockMinutesAway, so neither method needs a plural choice.
    QString lockSecondsAway(int seconds) const override {
        return QString::number(seconds) + QStringLiteral(" s nieobecności");
    }

    QString lockMinutesAway(int minutes) const override {
        return QString::number(minutes) + QStringLiteral(" min nieobecności");
    }

    QString deleteKeyTitle(const QString& name) const override {
        return QStringLiteral("Usunąć klucz ") + name + u'?';
    }

    QString aboutVersion(const QString& version, const QString& build) const override {
        return version + QStringLiteral(" (") + build + u')';
    }

    QString saveFailed(const QString& reason) const override {
        return QStringLiteral("Nie udało się zapisać zmian: ") + reason;
    }

    // An empty copy name means that no copy could be made, and the middle sentence changes to say
    // so. The opening and the closing part are the same either way. The closing part explains that
    // the app did not start so as not to replace the saved secrets with a new device key, and
    // offers repairing the file or moving it away.
    QString secretsFileDamaged(const QString& copy) const override {
        return QStringLiteral("Nie udało się odczytać pliku z zapisanymi hasłami i kluczami "
                              "(secrets.json). ") +
               QString(copy.isEmpty() ? QStringLiteral("Nie udało się też zrobić jego kopii. ")
                                       : QStringLiteral("Jego kopię zachowano jako ") + copy + QStringLiteral(". ")) +
               QStringLiteral("Ostrel SSH nie uruchomił się, aby nie zastąpić ich nowym kluczem "
                              "urządzenia. Napraw plik albo przenieś go w inne miejsce, aby "
                              "uruchomić aplikację bez nich.");
    }

    // Takes no arguments, yet is a method and not an id in the switch, so it has to be called
    // directly. It says that the passwords and the device key cannot be used until the next start,
    // which is different from saying that they are lost.
    QString keyringUnavailable() const override {
        return QStringLiteral(
            "Systemowa baza kluczy jest zablokowana albo odmówiono jej "
            "odblokowania: zapisane hasła i klucz urządzenia są niedostępne "
            "do następnego uruchomienia.");
    }

    QString importBadValue(const QString& session, const QString& value) const override {
        return QStringLiteral("Sesja PuTTY „") + session +
               QStringLiteral("”: nie można odczytać wartości ") + value;
    }

    QString deleteHostTitle(const QString& name) const override {
        return QStringLiteral("Usunąć ") + name + u'?';
    }

    // Supplies the noun for the storage fragments in text(). With storageTpm it reads "Klucz
    // prywatny: układ bezpieczeństwa TPM, nie można go wyeksportować", where "go" refers to the
    // key.
    QString privateKeyStorage(const QString& storage) const override {
        return QStringLiteral("Klucz prywatny: ") + storage;
    }
};

}  // namespace

// The table is built on the first call, and since C++11 the language guarantees that this happens
// once even if several threads call at the same time. Later calls return the same object, which
// lives until the program ends, so callers may keep the reference but must not delete what it
// refers to. Returning the base type hides the concrete class and lets the caller treat this
// language like the others.
const AppLocalizations& polishTexts() {
    static const AppLocalizationsPl table;
    return table;
}

}  // namespace ostrel

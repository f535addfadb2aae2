/*
 * Holds the native interface's texts in a table built at compile time and picks the language to
 * show them in. A key's number selects the row and a language index the column, so a lookup is
 * plain indexing; a static_assert keeps the rows in key order. The language comes from the saved
 * setting if it is a known code, else from the user's locale, else it is English. Texts come back
 * with their placeholders still in them: callers put values in with fill, after wrapping them with
 * isolate where a right-to-left sentence needs it. Nothing here changes after start-up, so the
 * functions share no mutable state.
 */
#include "i18n/native_strings.h"

#include <array>

namespace tallyhawk::i18n {
namespace {

// Written into the texts that name the site; it is the host of the default
// site address, not a run-time placeholder.
#define TALLYHAWK_SITE_HOST "tallyhawk.gg"

// One line of the table. The views point at string literals, which live as long as the program, so
// the views handed out by text and key_name stay valid without a copy.
struct Row {
  // Repeats the row's own position. It is stored so that rows_follow_key_order can compare the
  // two, and so that key_from_name can return it directly.
  Key key;
  // The key's spelling as text, such as "menu.exit". key_from_name compares it byte for byte, so
  // changing one changes what that function accepts.
  std::string_view name;
  // Indexed by language, in the same order as kCodes. The array type rejects too many texts but
  // not too few: a text left out in the middle moves the later ones up by one language and leaves
  // an empty view at the end. When adding a language, add its text at the same position in each
  // row.
  std::array<std::string_view, kLanguageCount> texts;
};

// One row per key, in the order of Key, each with its texts in language
// index order. The texts are exactly what the translators delivered,
// typographic characters included; do not normalise them.
constexpr std::array<Row, kKeyCount> kRows{{
    {Key::kStatusRunning,
     "status.running",
     {
         "● Работает",         // ru
         "● Running",          // en
         "● Läuft",            // de
         "● Працює",           // uk
         "● En marche",        // fr
         "● Funcionando",      // es
         "● Działa",           // pl
         "● Жұмыс істеп тұр",  // kk
         "● Працуе",           // be
         "● 正在运行",         // zh
         "● 작동 중",          // ko
         "● Actief",           // nl
         "● Kører",            // da
         "● يعمل",             // ar
         "● 動作中",           // ja
         "● Çalışıyor",        // tr
     }},
    {Key::kStatusRunningLastUpload,
     "status.runningLastUpload",
     {
         "● Работает · последняя загрузка {t}",   // ru
         "● Running · last upload {t}",           // en
         "● Läuft · letzter Upload {t}",          // de
         "● Працює · останнє завантаження {t}",   // uk
         "● En marche · dernier envoi {t}",       // fr
         "● Funcionando · última subida {t}",     // es
         "● Działa · ostatnie wysłanie {t}",      // pl
         "● Жұмыс істеп тұр · соңғы жүктеу {t}",  // kk
         "● Працуе · апошняя загрузка {t}",       // be
         "● 正在运行 · 最近上传 {t}",             // zh
         "● 작동 중 · 마지막 업로드 {t}",         // ko
         "● Actief · laatste upload {t}",         // nl
         "● Kører · seneste upload {t}",          // da
         "● يعمل · آخر رفع {t}",                  // ar
         "● 動作中 · 最終アップロード {t}",       // ja
         "● Çalışıyor · son yükleme {t}",         // tr
     }},
    {Key::kStatusSignInNeeded,
     "status.signInNeeded",
     {
         "⚠ Нужно войти через Steam",             // ru
         "⚠ Sign in with Steam needed",           // en
         "⚠ Anmeldung mit Steam nötig",           // de
         "⚠ Потрібно увійти через Steam",         // uk
         "⚠ Connexion avec Steam requise",        // fr
         "⚠ Hay que iniciar sesión con Steam",    // es
         "⚠ Zaloguj się przez Steam",             // pl
         "⚠ Steam арқылы кіру керек",             // kk
         "⚠ Трэба ўвайсці праз Steam",            // be
         "⚠ 需要通过 Steam 登录",                 // zh
         "⚠ Steam으로 로그인해야 합니다",         // ko
         "⚠ Inloggen met Steam nodig",            // nl
         "⚠ Log ind med Steam",                   // da
         "⚠ يلزم تسجيل الدخول عبر Steam",         // ar
         "⚠ Steam でのサインインが必要です",      // ja
         "⚠ Steam ile giriş yapmanız gerekiyor",  // tr
     }},
    {Key::kStatusNoProfile,
     "status.noProfile",
     {
         "⚠ Игровой профиль не привязан",         // ru
         "⚠ No player profile linked",            // en
         "⚠ Kein Spielerprofil verknüpft",        // de
         "⚠ Ігровий профіль не прив’язано",       // uk
         "⚠ Aucun profil de joueur lié",          // fr
         "⚠ No hay perfil de jugador vinculado",  // es
         "⚠ Brak powiązanego profilu gracza",     // pl
         "⚠ Ойын профилі байланыстырылмаған",     // kk
         "⚠ Гульнявы профіль не прывязаны",       // be
         "⚠ 未绑定玩家资料",                      // zh
         "⚠ 연결된 플레이어 프로필이 없습니다",   // ko
         "⚠ Geen spelersprofiel gekoppeld",       // nl
         "⚠ Ingen spillerprofil tilknyttet",      // da
         "⚠ لا يوجد ملف لاعب مرتبط",              // ar
         "⚠ プレイヤープロフィールが未連携です",  // ja
         "⚠ Bağlı oyuncu profili yok",            // tr
     }},
    {Key::kStatusRecording,
     "status.recording",
     {
         "● Идёт запись матча - реплей уйдёт сам",                            // ru
         "● Recording a match - the replay goes up by itself",                // en
         "● Ein Match wird aufgezeichnet - das Replay geht von selbst hoch",  // de
         "● Триває запис матчу - реплей надішлеться сам",                     // uk
         "● Match en cours d’enregistrement - le replay partira tout seul",   // fr
         "● Grabando una partida - la repetición se subirá sola",             // es
         "● Trwa nagrywanie meczu - powtórka wyśle się sama",                 // pl
         "● Матч жазылып жатыр - реплей өзі жіберіледі",                      // kk
         "● Ідзе запіс матчу - рэплэй адправіцца сам",                        // be
         "● 正在录制对局 - 录像会自动上传",                                   // zh
         "● 경기 녹화 중 - 리플레이는 자동으로 업로드됩니다",                 // ko
         "● Wedstrijd wordt opgenomen - de replay gaat vanzelf omhoog",       // nl
         "● Optager en kamp - replayet uploades af sig selv",                 // da
         "● يجري تسجيل مباراة - سيُرفع التسجيل تلقائيًا",                       // ar
         "● 対戦を録画中 - リプレイは自動でアップロードされます",             // ja
         "● Maç kaydediliyor - tekrar kendiliğinden yüklenecek",              // tr
     }},
    {Key::kStatusPausedUntil,
     "status.pausedUntil",
     {
         "‖ Загрузки на паузе до {t} (часовой лимит)",                   // ru
         "‖ Uploads paused until {t} (hourly limit)",                    // en
         "‖ Uploads pausiert bis {t} (Stundenlimit)",                    // de
         "‖ Завантаження на паузі до {t} (годинний ліміт)",              // uk
         "‖ Envois en pause jusqu’à {t} (limite horaire)",               // fr
         "‖ Subidas en pausa hasta las {t} (límite por hora)",           // es
         "‖ Wysyłanie wstrzymane do {t} (limit godzinny)",               // pl
         "‖ Жүктеу {t} дейін кідіртілді (сағаттық шек)",                 // kk
         "‖ Загрузкі на паўзе да {t} (гадзінны ліміт)",                  // be
         "‖ 上传暂停至 {t}（每小时限额）",                               // zh
         "‖ {t}까지 업로드 일시 중지 (시간당 한도)",                     // ko
         "‖ Uploads gepauzeerd tot {t} (uurlimiet)",                     // nl
         "‖ Uploads sat på pause til {t} (timegrænse)",                  // da
         "‖ الرفع متوقف حتى {t} (الحد بالساعة)",                         // ar
         "‖ {t} までアップロード一時停止（1時間の上限）",                // ja
         "‖ Yüklemeler {t} saatine kadar duraklatıldı (saatlik sınır)",  // tr
     }},
    {Key::kStatusInstallingUpdate,
     "status.installingUpdate",
     {
         "⬆ Устанавливается обновление",      // ru
         "⬆ Installing an update",            // en
         "⬆ Update wird installiert",         // de
         "⬆ Встановлюється оновлення",        // uk
         "⬆ Installation d’une mise à jour",  // fr
         "⬆ Instalando una actualización",    // es
         "⬆ Instalowanie aktualizacji",       // pl
         "⬆ Жаңарту орнатылуда",              // kk
         "⬆ Усталёўваецца абнаўленне",        // be
         "⬆ 正在安装更新",                    // zh
         "⬆ 업데이트 설치 중",                // ko
         "⬆ Update wordt geïnstalleerd",      // nl
         "⬆ Installerer en opdatering",       // da
         "⬆ جارٍ تثبيت تحديث",                 // ar
         "⬆ 更新をインストール中",            // ja
         "⬆ Güncelleme yükleniyor",           // tr
     }},
    {Key::kStatusUpdateAvailable,
     "status.updateAvailable",
     {
         "Доступно обновление: v{version}",       // ru
         "Update available: v{version}",          // en
         "Update verfügbar: v{version}",          // de
         "Доступне оновлення: v{version}",        // uk
         "Mise à jour disponible : v{version}",   // fr
         "Actualización disponible: v{version}",  // es
         "Dostępna aktualizacja: v{version}",     // pl
         "Жаңарту қолжетімді: v{version}",        // kk
         "Даступна абнаўленне: v{version}",       // be
         "有可用更新：v{version}",                // zh
         "업데이트가 있어요: v{version}",         // ko
         "Update beschikbaar: v{version}",        // nl
         "Opdatering tilgængelig: v{version}",    // da
         "يتوفر تحديث: v{version}",               // ar
         "アップデートがあります: v{version}",    // ja
         "Güncelleme var: v{version}",            // tr
     }},
    {Key::kStatusDataFolderUnwritable,
     "status.dataFolderUnwritable",
     {
         "⚠ Папка данных не записывается - реплеи всё равно уходят",            // ru
         "⚠ The data folder cannot be written - replays still go up",          // en
         "⚠ Datenordner nicht beschreibbar - Replays gehen trotzdem hoch",     // de
         "⚠ Папка даних не записується - реплеї все одно надсилаються",        // uk
         "⚠ Dossier de données non inscriptible - les replays partent quand même",  // fr
         "⚠ No se puede escribir en la carpeta de datos - las repeticiones se suben igual",  // es
         "⚠ Nie można zapisywać w folderze danych - powtórki i tak są wysyłane",  // pl
         "⚠ Деректер қалтасына жазу мүмкін емес - реплейлер бәрібір жіберіледі",  // kk
         "⚠ Папка даных не запісваецца - рэплэі ўсё роўна адпраўляюцца",      // be
         "⚠ 无法写入数据文件夹 - 录像仍会上传",                                  // zh
         "⚠ 데이터 폴더에 쓸 수 없어요 - 리플레이는 계속 업로드됩니다",          // ko
         "⚠ Gegevensmap niet beschrijfbaar - replays gaan toch omhoog",        // nl
         "⚠ Datamappen kan ikke skrives - replays uploades stadig",           // da
         "⚠ تعذّرت الكتابة في مجلد البيانات - ما زالت التسجيلات تُرفع",          // ar
         "⚠ データフォルダーに書き込めません - リプレイは引き続きアップロードされます",  // ja
         "⚠ Veri klasörüne yazılamıyor - tekrarlar yine de yükleniyor",        // tr
     }},
    {Key::kStatusFolderMissing,
     "status.folderMissing",
     {
         "⚠ Папка с реплеями не найдена - выберите её",        // ru
         "⚠ Replay folder not found - choose it",               // en
         "⚠ Replay-Ordner nicht gefunden - bitte auswählen",    // de
         "⚠ Теку з реплеями не знайдено - виберіть її",         // uk
         "⚠ Dossier des replays introuvable - choisissez-le",   // fr
         "⚠ Carpeta de repeticiones no encontrada - elígela",   // es
         "⚠ Nie znaleziono folderu z replayami - wybierz go",   // pl
         "⚠ Реплейлер қалтасы табылмады - оны таңдаңыз",        // kk
         "⚠ Папка з рэплеямі не знойдзена - абярыце яе",        // be
         "⚠ 未找到录像文件夹 - 请选择",                          // zh
         "⚠ 리플레이 폴더를 찾을 수 없어요 - 선택하세요",        // ko
         "⚠ Replaymap niet gevonden - kies hem",                // nl
         "⚠ Replay-mappen blev ikke fundet - vælg den",         // da
         "⚠ لم يتم العثور على مجلد الإعادات - اختره",           // ar
         "⚠ リプレイフォルダーが見つかりません - 選んでください",  // ja
         "⚠ Tekrar klasörü bulunamadı - seçin",                 // tr
     }},
    {Key::kMenuOpen,
     "menu.open",
     {
         "Открыть Tallyhawk",   // ru
         "Open Tallyhawk",      // en
         "Tallyhawk öffnen",    // de
         "Відкрити Tallyhawk",  // uk
         "Ouvrir Tallyhawk",    // fr
         "Abrir Tallyhawk",     // es
         "Otwórz Tallyhawk",    // pl
         "Tallyhawk ашу",       // kk
         "Адкрыць Tallyhawk",   // be
         "打开 Tallyhawk",      // zh
         "Tallyhawk 열기",      // ko
         "Tallyhawk openen",    // nl
         "Åbn Tallyhawk",       // da
         "فتح Tallyhawk",       // ar
         "Tallyhawk を開く",    // ja
         "Tallyhawk'ı aç",      // tr
     }},
    {Key::kMenuOpenReplayFolder,
     "menu.openReplayFolder",
     {
         "Открыть папку с реплеями",          // ru
         "Open replay folder",                // en
         "Replay-Ordner öffnen",              // de
         "Відкрити теку з реплеями",          // uk
         "Ouvrir le dossier des replays",     // fr
         "Abrir la carpeta de repeticiones",  // es
         "Otwórz folder z replayami",         // pl
         "Реплейлер қалтасын ашу",            // kk
         "Адкрыць папку з рэплеямі",          // be
         "打开录像文件夹",                    // zh
         "리플레이 폴더 열기",                // ko
         "Replaymap openen",                  // nl
         "Åbn replay-mappen",                 // da
         "فتح مجلد الإعادات",                 // ar
         "リプレイフォルダーを開く",          // ja
         "Tekrar klasörünü aç",               // tr
     }},
    {Key::kMenuMyProfile,
     "menu.myProfile",
     {
         "Мой профиль на " TALLYHAWK_SITE_HOST,      // ru
         "My profile on " TALLYHAWK_SITE_HOST,       // en
         "Mein Profil auf " TALLYHAWK_SITE_HOST,     // de
         "Мій профіль на " TALLYHAWK_SITE_HOST,      // uk
         "Mon profil sur " TALLYHAWK_SITE_HOST,      // fr
         "Mi perfil en " TALLYHAWK_SITE_HOST,        // es
         "Mój profil na " TALLYHAWK_SITE_HOST,       // pl
         TALLYHAWK_SITE_HOST "-дағы профилім",       // kk
         "Мой профіль на " TALLYHAWK_SITE_HOST,      // be
         "我在 " TALLYHAWK_SITE_HOST " 的资料",      // zh
         TALLYHAWK_SITE_HOST " 내 프로필",           // ko
         "Mijn profiel op " TALLYHAWK_SITE_HOST,     // nl
         "Min profil på " TALLYHAWK_SITE_HOST,       // da
         "ملفي على " TALLYHAWK_SITE_HOST,            // ar
         TALLYHAWK_SITE_HOST " のマイプロフィール",  // ja
         TALLYHAWK_SITE_HOST "'daki profilim",       // tr
     }},
    {Key::kMenuAutostart,
     "menu.autostart",
     {
         "Запускать со стартом Windows",    // ru
         "Start with Windows",              // en
         "Mit Windows starten",             // de
         "Запускати зі стартом Windows",    // uk
         "Lancer au démarrage de Windows",  // fr
         "Iniciar con Windows",             // es
         "Uruchamiaj z systemem Windows",   // pl
         "Windows-пен бірге іске қосу",     // kk
         "Запускаць са стартам Windows",    // be
         "开机时启动",                      // zh
         "Windows 시작 시 실행",            // ko
         "Starten met Windows",             // nl
         "Start med Windows",               // da
         "التشغيل مع بدء Windows",          // ar
         "Windows と一緒に起動",            // ja
         "Windows ile başlat",              // tr
     }},
    {Key::kMenuAutostartAtLogin,
     "menu.autostartAtLogin",
     {
         "Запускать при входе в систему",      // ru
         "Start at login",                     // en
         "Bei der Anmeldung starten",          // de
         "Запускати під час входу в систему",  // uk
         "Lancer à l'ouverture de session",    // fr
         "Iniciar al iniciar sesión",          // es
         "Uruchamiaj po zalogowaniu",          // pl
         "Жүйеге кіргенде іске қосу",          // kk
         "Запускаць пры ўваходзе ў сістэму",   // be
         "登录时启动",                         // zh
         "로그인 시 실행",                     // ko
         "Starten bij aanmelden",              // nl
         "Start ved login",                    // da
         "التشغيل عند تسجيل الدخول",           // ar
         "ログイン時に起動",                   // ja
         "Oturum açılışında başlat",           // tr
     }},
    {Key::kMenuExit,
     "menu.exit",
     {
         "Выход",      // ru
         "Exit",       // en
         "Beenden",    // de
         "Вихід",      // uk
         "Quitter",    // fr
         "Salir",      // es
         "Zakończ",    // pl
         "Шығу",       // kk
         "Выхад",      // be
         "退出",       // zh
         "종료",       // ko
         "Afsluiten",  // nl
         "Afslut",     // da
         "خروج",       // ar
         "終了",       // ja
         "Çıkış",      // tr
     }},
    {Key::kSettingsTitle,
     "settings.title",
     {
         "Tallyhawk Uploader - Настройки",      // ru
         "Tallyhawk Uploader - Settings",       // en
         "Tallyhawk Uploader - Einstellungen",  // de
         "Tallyhawk Uploader - Налаштування",   // uk
         "Tallyhawk Uploader - Paramètres",     // fr
         "Tallyhawk Uploader - Ajustes",        // es
         "Tallyhawk Uploader - Ustawienia",     // pl
         "Tallyhawk Uploader - Параметрлер",    // kk
         "Tallyhawk Uploader - Налады",         // be
         "Tallyhawk Uploader - 设置",           // zh
         "Tallyhawk Uploader - 설정",           // ko
         "Tallyhawk Uploader - Instellingen",   // nl
         "Tallyhawk Uploader - Indstillinger",  // da
         "Tallyhawk Uploader - الإعدادات",      // ar
         "Tallyhawk Uploader - 設定",           // ja
         "Tallyhawk Uploader - Ayarlar",        // tr
     }},
    {Key::kSettingsLanguage,
     "settings.language",
     {
         "Язык:",      // ru
         "Language:",  // en
         "Sprache:",   // de
         "Мова:",      // uk
         "Langue :",   // fr
         "Idioma:",    // es
         "Język:",     // pl
         "Тіл:",       // kk
         "Мова:",      // be
         "语言：",     // zh
         "언어:",      // ko
         "Taal:",      // nl
         "Sprog:",     // da
         "اللغة:",     // ar
         "言語:",      // ja
         "Dil:",       // tr
     }},
    {Key::kSettingsAccount,
     "settings.account",
     {
         "Аккаунт",          // ru
         "Account",          // en
         "Konto",            // de
         "Обліковий запис",  // uk
         "Compte",           // fr
         "Cuenta",           // es
         "Konto",            // pl
         "Аккаунт",          // kk
         "Акаўнт",           // be
         "账号",             // zh
         "계정",             // ko
         "Account",          // nl
         "Konto",            // da
         "الحساب",           // ar
         "アカウント",       // ja
         "Hesap",            // tr
     }},
    {Key::kSettingsConnected,
     "settings.connected",
     {
         "✓ Подключено",  // ru
         "✓ Connected",   // en
         "✓ Verbunden",   // de
         "✓ Підключено",  // uk
         "✓ Connecté",    // fr
         "✓ Conectado",   // es
         "✓ Połączono",   // pl
         "✓ Қосылған",    // kk
         "✓ Падключана",  // be
         "✓ 已连接",      // zh
         "✓ 연결됨",      // ko
         "✓ Verbonden",   // nl
         "✓ Forbundet",   // da
         "✓ متصل",        // ar
         "✓ 接続済み",    // ja
         "✓ Bağlandı",    // tr
     }},
    {Key::kSettingsNotConnected,
     "settings.notConnected",
     {
         "⚠ Не подключено - нажмите кнопку ниже, чтобы реплеи загружались",             // ru
         "⚠ Not connected - press the button below so replays upload",                  // en
         "⚠ Nicht verbunden - klicke unten, damit Replays hochgeladen werden",          // de
         "⚠ Не підключено - натисніть кнопку нижче, щоб реплеї завантажувалися",        // uk
         "⚠ Non connecté - cliquez sur le bouton ci-dessous pour envoyer les replays",  // fr
         "⚠ Sin conexión - pulsa el botón de abajo para que se suban los replays",      // es
         "⚠ Nie połączono - kliknij przycisk poniżej, aby replaye się przesyłały",      // pl
         "⚠ Қосылмаған - реплейлер жүктелуі үшін төмендегі батырманы басыңыз",          // kk
         "⚠ Не падключана - націсніце кнопку ніжэй, каб рэплеі загружаліся",            // be
         "⚠ 未连接 - 点击下方按钮，录像才会上传",                                       // zh
         "⚠ 연결되지 않음 - 리플레이가 올라가도록 아래 버튼을 누르세요",                // ko
         "⚠ Niet verbonden - klik hieronder zodat replays worden geüpload",             // nl
         "⚠ Ikke forbundet - klik på knappen nedenfor, så replays uploades",            // da
         "⚠ غير متصل - اضغط الزر أدناه ليتم رفع الريبلايات",                            // ar
         "⚠ 未接続 - リプレイをアップロードするには下のボタンを押してください",         // ja
         "⚠ Bağlı değil - tekrarların yüklenmesi için aşağıdaki düğmeye basın",         // tr
     }},
    {Key::kSettingsTokenExpired,
     "settings.tokenExpired",
     {
         "⚠ Токен устарел - подключитесь заново",                  // ru
         "⚠ Token expired - reconnect below",                      // en
         "⚠ Token abgelaufen - unten neu verbinden",               // de
         "⚠ Токен застарів - підключіться знову",                  // uk
         "⚠ Jeton expiré - reconnectez-vous ci-dessous",           // fr
         "⚠ Token caducado - vuelve a conectar abajo",             // es
         "⚠ Sesja wygasła - połącz ponownie",                      // pl
         "⚠ Токен ескірді - қайта қосылыңыз",                      // kk
         "⚠ Токен састарэў - падключыцеся зноў",                   // be
         "⚠ 令牌已过期 - 请在下方重新连接",                        // zh
         "⚠ 토큰이 만료됐어요 - 아래에서 다시 연결하세요",         // ko
         "⚠ Token verlopen - verbind hieronder opnieuw",           // nl
         "⚠ Token udløbet - forbind igen nedenfor",                // da
         "⚠ انتهت صلاحية الرمز - أعد الاتصال أدناه",               // ar
         "⚠ トークンの期限切れ - 下から再接続してください",        // ja
         "⚠ Belirtecin süresi doldu - aşağıdan yeniden bağlanın",  // tr
     }},
    {Key::kSettingsLinkProfile,
     "settings.linkProfile",
     {
         "⚠ Привяжите игровой профиль в аккаунте на сайте",                  // ru
         "⚠ Link your player profile in your account on the site",           // en
         "⚠ Verknüpfe dein Spielerprofil in deinem Konto auf der Website",   // de
         "⚠ Прив'яжіть ігровий профіль в акаунті на сайті",                  // uk
         "⚠ Associez votre profil de joueur dans votre compte sur le site",  // fr
         "⚠ Vincula tu perfil de jugador en tu cuenta del sitio",            // es
         "⚠ Połącz profil gracza na swoim koncie na stronie",                // pl
         "⚠ Сайттағы аккаунтта ойыншы профилін байланыстырыңыз",             // kk
         "⚠ Прывяжыце гульнявы профіль у акаўнце на сайце",                  // be
         "⚠ 请在网站账号中绑定你的玩家档案",                                 // zh
         "⚠ 사이트 계정에서 플레이어 프로필을 연결하세요",                   // ko
         "⚠ Koppel je spelersprofiel in je account op de site",              // nl
         "⚠ Tilknyt din spillerprofil på din konto på siden",                // da
         "⚠ اربط ملف اللاعب في حسابك على الموقع",                            // ar
         "⚠ サイトのアカウントでプレイヤープロフィールを連携してください",   // ja
         "⚠ Sitedeki hesabınızda oyuncu profilinizi bağlayın",               // tr
     }},
    {Key::kSettingsSignInSteam,
     "settings.signInSteam",
     {
         "Войти через Steam",         // ru
         "Sign in with Steam",        // en
         "Mit Steam anmelden",        // de
         "Увійти через Steam",        // uk
         "Se connecter avec Steam",   // fr
         "Iniciar sesión con Steam",  // es
         "Zaloguj przez Steam",       // pl
         "Steam арқылы кіру",         // kk
         "Увайсці праз Steam",        // be
         "通过 Steam 登录",           // zh
         "Steam으로 로그인",          // ko
         "Inloggen met Steam",        // nl
         "Log ind med Steam",         // da
         "تسجيل الدخول عبر Steam",    // ar
         "Steam でサインイン",        // ja
         "Steam ile giriş yap",       // tr
     }},
    {Key::kSettingsSigningInSteam,
     "settings.signingInSteam",
     {
         "Входим через Steam...",            // ru
         "Signing in with Steam...",         // en
         "Anmeldung über Steam...",          // de
         "Входимо через Steam...",           // uk
         "Connexion via Steam...",           // fr
         "Iniciando sesión con Steam...",    // es
         "Logowanie przez Steam...",         // pl
         "Steam арқылы кіруде...",           // kk
         "Уваходзім праз Steam...",          // be
         "正在通过 Steam 登录...",           // zh
         "Steam으로 로그인하는 중...",       // ko
         "Inloggen via Steam...",            // nl
         "Logger ind med Steam...",          // da
         "جارٍ تسجيل الدخول عبر Steam...",    // ar
         "Steam でサインインしています...",  // ja
         "Steam ile giriş yapılıyor...",     // tr
     }},
    {Key::kSettingsOpeningBrowser,
     "settings.openingBrowser",
     {
         "Открываем браузер...",         // ru
         "Opening browser...",           // en
         "Browser wird geöffnet...",     // de
         "Відкриваємо браузер...",       // uk
         "Ouverture du navigateur...",   // fr
         "Abriendo el navegador...",     // es
         "Otwieranie przeglądarki...",   // pl
         "Браузер ашылуда...",           // kk
         "Адкрываем браўзер...",         // be
         "正在打开浏览器...",            // zh
         "브라우저를 여는 중...",        // ko
         "Browser wordt geopend...",     // nl
         "Åbner browser...",             // da
         "جارٍ فتح المتصفح...",           // ar
         "ブラウザーを開いています...",  // ja
         "Tarayıcı açılıyor...",         // tr
     }},
    {Key::kSettingsOpenSite,
     "settings.openSite",
     {
         "Открыть " TALLYHAWK_SITE_HOST,   // ru
         "Open " TALLYHAWK_SITE_HOST,      // en
         TALLYHAWK_SITE_HOST " öffnen",    // de
         "Відкрити " TALLYHAWK_SITE_HOST,  // uk
         "Ouvrir " TALLYHAWK_SITE_HOST,    // fr
         "Abrir " TALLYHAWK_SITE_HOST,     // es
         "Otwórz " TALLYHAWK_SITE_HOST,    // pl
         TALLYHAWK_SITE_HOST " ашу",       // kk
         "Адкрыць " TALLYHAWK_SITE_HOST,   // be
         "打开 " TALLYHAWK_SITE_HOST,      // zh
         TALLYHAWK_SITE_HOST " 열기",      // ko
         TALLYHAWK_SITE_HOST " openen",    // nl
         "Åbn " TALLYHAWK_SITE_HOST,       // da
         "فتح " TALLYHAWK_SITE_HOST,       // ar
         TALLYHAWK_SITE_HOST " を開く",    // ja
         TALLYHAWK_SITE_HOST "'yu aç",     // tr
     }},
    {Key::kSettingsReplayFolder,
     "settings.replayFolder",
     {
         "Папка с реплеями (PLAYBACK):",         // ru
         "Replay folder (PLAYBACK):",            // en
         "Replay-Ordner (PLAYBACK):",            // de
         "Тека з реплеями (PLAYBACK):",          // uk
         "Dossier des replays (PLAYBACK) :",     // fr
         "Carpeta de repeticiones (PLAYBACK):",  // es
         "Folder z replayami (PLAYBACK):",       // pl
         "Реплейлер қалтасы (PLAYBACK):",        // kk
         "Папка з рэплеямі (PLAYBACK):",         // be
         "录像文件夹（PLAYBACK）：",             // zh
         "리플레이 폴더 (PLAYBACK):",            // ko
         "Replaymap (PLAYBACK):",                // nl
         "Replay-mappe (PLAYBACK):",             // da
         "مجلد الإعادات (PLAYBACK):",            // ar
         "リプレイフォルダー (PLAYBACK):",       // ja
         "Tekrar klasörü (PLAYBACK):",           // tr
     }},
    {Key::kSettingsChooseFolder,
     "settings.chooseFolder",
     {
         "Выбрать папку...",       // ru
         "Choose folder...",       // en
         "Ordner wählen...",       // de
         "Вибрати теку...",        // uk
         "Choisir le dossier...",  // fr
         "Elegir carpeta...",      // es
         "Wybierz folder...",      // pl
         "Қалтаны таңдау...",      // kk
         "Выбраць папку...",       // be
         "选择文件夹...",          // zh
         "폴더 선택...",           // ko
         "Map kiezen...",          // nl
         "Vælg mappe...",          // da
         "اختيار المجلد...",       // ar
         "フォルダーを選択...",    // ja
         "Klasör seç...",          // tr
     }},
    {Key::kSettingsFolderDialogTitle,
     "settings.folderDialogTitle",
     {
         "Выберите папку с реплеями",             // ru
         "Select your replay folder",             // en
         "Replay-Ordner auswählen",               // de
         "Виберіть теку з реплеями",              // uk
         "Choisissez votre dossier de replays",   // fr
         "Elige tu carpeta de repeticiones",      // es
         "Wybierz folder z powtórkami",           // pl
         "Реплейлер қалтасын таңдаңыз",           // kk
         "Выберыце папку з рэплеямі",             // be
         "选择你的录像文件夹",                    // zh
         "리플레이 폴더를 선택하세요",            // ko
         "Kies je replaymap",                     // nl
         "Vælg din replay-mappe",                 // da
         "اختر مجلد الإعادات",                    // ar
         "リプレイフォルダーを選択してください",  // ja
         "Tekrar klasörünüzü seçin",              // tr
     }},
    {Key::kSettingsFolderMissing,
     "settings.folderMissing",
     {
         "Папка не найдена - укажите её кнопкой ⚙",                // ru
         "Folder not found - choose it with the ⚙ button",         // en
         "Ordner nicht gefunden - mit ⚙ auswählen",                // de
         "Теку не знайдено - оберіть її кнопкою ⚙",                // uk
         "Dossier introuvable - choisissez-le avec ⚙",             // fr
         "Carpeta no encontrada: elígela con ⚙",                   // es
         "Nie znaleziono folderu - wybierz go przyciskiem ⚙",      // pl
         "Қалта табылмады - оны ⚙ түймесімен таңдаңыз",            // kk
         "Папка не знойдзена - абярыце яе кнопкай ⚙",              // be
         "未找到文件夹 - 请用 ⚙ 按钮选择",                         // zh
         "폴더를 찾을 수 없어요 - ⚙ 버튼으로 선택하세요",          // ko
         "Map niet gevonden - kies hem met de ⚙-knop",             // nl
         "Mappen blev ikke fundet - vælg den med ⚙-knappen",       // da
         "لم يتم العثور على المجلد - اختره بزر ⚙",                 // ar
         "フォルダーが見つかりません - ⚙ ボタンで選んでください",  // ja
         "Klasör bulunamadı - ⚙ düğmesiyle seçin",                 // tr
     }},
    {Key::kSettingsRecFileCount,
     "settings.recFileCount",
     {
         "Файлов .rec в папке: {n}",             // ru
         ".rec files in this folder: {n}",       // en
         ".rec-Dateien in diesem Ordner: {n}",   // de
         "Файлів .rec у теці: {n}",              // uk
         "Fichiers .rec dans ce dossier : {n}",  // fr
         "Archivos .rec en esta carpeta: {n}",   // es
         "Pliki .rec w tym folderze: {n}",       // pl
         "Қалтадағы .rec файлдары: {n}",         // kk
         "Файлаў .rec у папцы: {n}",             // be
         "此文件夹中的 .rec 文件：{n}",          // zh
         "이 폴더의 .rec 파일: {n}개",           // ko
         ".rec-bestanden in deze map: {n}",      // nl
         ".rec-filer i denne mappe: {n}",        // da
         "ملفات .rec في هذا المجلد: {n}",        // ar
         "このフォルダーの .rec ファイル: {n}",  // ja
         "Bu klasördeki .rec dosyaları: {n}",    // tr
     }},
    {Key::kSettingsLimitSpent,
     "settings.limitSpent",
     {
         "Лимит загрузок на сайте исчерпан — продолжу в {t}",                // ru
         "The site's upload limit is spent - resuming at {t}",               // en
         "Das Upload-Limit der Website ist erreicht - weiter um {t}",        // de
         "Ліміт завантажень на сайті вичерпано — продовжу о {t}",            // uk
         "La limite d'envois du site est atteinte - reprise à {t}",          // fr
         "Se alcanzó el límite de subidas del sitio: continuará a las {t}",  // es
         "Limit przesyłania na stronie wyczerpany - wznowię o {t}",          // pl
         "Сайттағы жүктеу шегі бітті - {t}-де жалғастырамын",                // kk
         "Ліміт загрузак на сайце вычарпаны — працягну у {t}",               // be
         "网站上传额度已用完 — {t} 继续",                                    // zh
         "사이트 업로드 한도를 모두 사용했어요 - {t}에 계속합니다",          // ko
         "De uploadlimiet van de site is bereikt - gaat verder om {t}",      // nl
         "Sidens upload-grænse er opbrugt - fortsætter kl. {t}",             // da
         "تم استهلاك حد الرفع في الموقع - سأستأنف في {t}",                   // ar
         "サイトのアップロード上限に達しました - {t} に再開します",          // ja
         "Sitenin yükleme sınırı doldu - {t} itibarıyla devam edecek",       // tr
     }},
    {Key::kSettingsDownloadUpdate,
     "settings.downloadUpdate",
     {
         "Скачать обновление",          // ru
         "Download update",             // en
         "Update herunterladen",        // de
         "Завантажити оновлення",       // uk
         "Télécharger la mise à jour",  // fr
         "Descargar actualización",     // es
         "Pobierz aktualizację",        // pl
         "Жаңартуды жүктеу",            // kk
         "Спампаваць абнаўленне",       // be
         "下载更新",                    // zh
         "업데이트 내려받기",           // ko
         "Update downloaden",           // nl
         "Hent opdatering",             // da
         "تنزيل التحديث",               // ar
         "アップデートをダウンロード",  // ja
         "Güncellemeyi indir",          // tr
     }},
    {Key::kSettingsRecentUploads,
     "settings.recentUploads",
     {
         "Последние загрузки:",    // ru
         "Recent uploads:",        // en
         "Zuletzt hochgeladen:",   // de
         "Останні завантаження:",  // uk
         "Envois récents :",       // fr
         "Subidas recientes:",     // es
         "Ostatnie przesyłki:",    // pl
         "Соңғы жүктеулер:",       // kk
         "Апошнія загрузкі:",      // be
         "最近上传：",             // zh
         "최근 업로드:",           // ko
         "Recente uploads:",       // nl
         "Seneste uploads:",       // da
         "آخر عمليات الرفع:",      // ar
         "最近のアップロード:",    // ja
         "Son yüklemeler:",        // tr
     }},
    {Key::kSettingsTokenPaste,
     "settings.tokenPaste",
     {
         "Или вставьте токен вручную (для продвинутых):",   // ru
         "Or paste a token manually (advanced):",           // en
         "Oder Token manuell einfügen (fortgeschritten):",  // de
         "Або вставте токен вручну (для досвідчених):",     // uk
         "Ou collez un jeton manuellement (avancé) :",      // fr
         "O pega un token manualmente (avanzado):",         // es
         "Albo wklej token ręcznie (zaawansowane):",        // pl
         "Немесе токенді қолмен қойыңыз (тәжірибелі):",     // kk
         "Або ўстаўце токен уручную (для дасведчаных):",    // be
         "或手动粘贴令牌（高级）：",                        // zh
         "또는 토큰을 직접 붙여넣기 (고급):",               // ko
         "Of plak handmatig een token (geavanceerd):",      // nl
         "Eller indsæt et token manuelt (avanceret):",      // da
         "أو ألصق الرمز يدوياً (متقدم):",                    // ar
         "またはトークンを手動で貼り付け (上級者向け):",    // ja
         "Ya da belirteci elle yapıştırın (gelişmiş):",     // tr
     }},
    {Key::kSettingsSave,
     "settings.save",
     {
         "Сохранить",    // ru
         "Save",         // en
         "Speichern",    // de
         "Зберегти",     // uk
         "Enregistrer",  // fr
         "Guardar",      // es
         "Zapisz",       // pl
         "Сақтау",       // kk
         "Захаваць",     // be
         "保存",         // zh
         "저장",         // ko
         "Opslaan",      // nl
         "Gem",          // da
         "حفظ",          // ar
         "保存",         // ja
         "Kaydet",       // tr
     }},
    {Key::kSettingsUpdateBySystem,
     "settings.updateBySystem",
     {
         "Вышла версия {version} - обновите её через менеджер пакетов системы",  // ru
         "Version {version} is out - update it with your system’s package manager",  // en
         "Version {version} ist erschienen - aktualisiere sie über die Paketverwaltung des Systems",  // de
         "Вийшла версія {version} - оновіть її через менеджер пакунків системи",  // uk
         "La version {version} est sortie - mettez-la à jour avec le gestionnaire de paquets du système",  // fr
         "Ya está la versión {version}: actualízala con el gestor de paquetes del sistema",  // es
         "Wyszła wersja {version} - zaktualizuj ją menedżerem pakietów systemu",  // pl
         "{version} нұсқасы шықты - оны жүйенің пакет менеджері арқылы жаңартыңыз",  // kk
         "Выйшла версія {version} - абнавіце яе праз кіраўнік пакетаў сістэмы",  // be
         "新版本 {version} 已发布 - 请用系统的软件包管理器更新",  // zh
         "{version} 버전이 나왔어요 - 시스템의 패키지 관리자로 업데이트하세요",  // ko
         "Versie {version} is uit - werk haar bij met het pakketbeheer van je systeem",  // nl
         "Version {version} er ude - opdater den med systemets pakkehåndtering",  // da
         "صدر الإصدار {version} - حدّثه عبر مدير الحزم في النظام",  // ar
         "バージョン {version} が出ました - システムのパッケージマネージャーで更新してください",  // ja
         "{version} sürümü çıktı - sisteminizin paket yöneticisiyle güncelleyin",  // tr
     }},
    {Key::kSettingsNoMainWindow,
     "settings.noMainWindow",
     {
         "Полное окно приложения не открывается на этом компьютере. Реплеи, ладдер, кланы и новости — на сайте:",  // ru
         "The full app window can't open on this computer. Replays, ladder, clans and news are on the site:",  // en
         "Das volle App-Fenster lässt sich auf diesem Computer nicht öffnen. Replays, Rangliste, Clans und News findest du auf der Website:",  // de
         "Повне вікно застосунку не відкривається на цьому комп’ютері. Реплеї, ладдер, клани й новини — на сайті:",  // uk
         "La fenêtre complète de l’application ne peut pas s’ouvrir sur cet ordinateur. Replays, classement, clans et actualités sont sur le site :",  // fr
         "La ventana completa de la aplicación no puede abrirse en este equipo. Repeticiones, clasificación, clanes y noticias están en el sitio:",  // es
         "Pełne okno aplikacji nie może się otworzyć na tym komputerze. Replaye, ranking, klany i aktualności są na stronie:",  // pl
         "Қолданбаның толық терезесі бұл компьютерде ашылмайды. Реплейлер, ладдер, кландар мен жаңалықтар сайтта:",  // kk
         "Поўнае акно праграмы не адкрываецца на гэтым камп’ютары. Рэплеі, ладэр, кланы і навіны — на сайце:",  // be
         "完整的应用窗口无法在这台电脑上打开。录像、天梯、战队和新闻都在网站上：",  // zh
         "이 컴퓨터에서는 앱의 전체 창을 열 수 없어요. 리플레이, 래더, 클랜, 뉴스는 사이트에 있어요:",  // ko
         "Het volledige app-venster kan op deze computer niet openen. Replays, ranglijst, clans en nieuws staan op de site:",  // nl
         "Appens fulde vindue kan ikke åbne på denne computer. Replays, rangliste, klaner og nyheder findes på siden:",  // da
         "لا يمكن فتح نافذة التطبيق الكاملة على هذا الحاسوب. الإعادات والتصنيف والعشائر والأخبار متاحة على الموقع:",  // ar
         "このコンピューターではアプリの完全なウィンドウを開けません。リプレイ、ラダー、クラン、ニュースはサイトで見られます:",  // ja
         "Uygulamanın tam penceresi bu bilgisayarda açılamıyor. Tekrarlar, sıralama, klanlar ve haberler sitede:",  // tr
     }},
    {Key::kSettingsSiteReplays,
     "settings.siteReplays",
     {
         "Реплеи",  // ru
         "Replays",  // en
         "Replays",  // de
         "Реплеї",  // uk
         "Replays",  // fr
         "Repeticiones",  // es
         "Replaye",  // pl
         "Реплейлер",  // kk
         "Рэплеі",  // be
         "录像",  // zh
         "리플레이",  // ko
         "Replays",  // nl
         "Replays",  // da
         "الإعادات",  // ar
         "リプレイ",  // ja
         "Tekrarlar",  // tr
     }},
    {Key::kSettingsNoWebView2Runtime,
     "settings.noWebView2Runtime",
     {
         "Для полного окна приложения нужна среда Microsoft Edge WebView2 Runtime. Реплеи, ладдер, кланы и новости — на сайте:",  // ru
         "The full app window needs the Microsoft Edge WebView2 Runtime. Replays, ladder, clans and news are on the site:",  // en
         "Das volle App-Fenster braucht die Microsoft Edge WebView2 Runtime. Replays, Rangliste, Clans und News findest du auf der Website:",  // de
         "Для повного вікна застосунку потрібне середовище Microsoft Edge WebView2 Runtime. Реплеї, ладдер, клани й новини — на сайті:",  // uk
         "La fenêtre complète de l’application a besoin de Microsoft Edge WebView2 Runtime. Replays, classement, clans et actualités sont sur le site :",  // fr
         "La ventana completa de la aplicación necesita Microsoft Edge WebView2 Runtime. Repeticiones, clasificación, clanes y noticias están en el sitio:",  // es
         "Pełne okno aplikacji wymaga środowiska Microsoft Edge WebView2 Runtime. Replaye, ranking, klany i aktualności są na stronie:",  // pl
         "Қолданбаның толық терезесіне Microsoft Edge WebView2 Runtime қажет. Реплейлер, ладдер, кландар мен жаңалықтар сайтта:",  // kk
         "Для поўнага акна праграмы патрэбна асяроддзе Microsoft Edge WebView2 Runtime. Рэплеі, ладэр, кланы і навіны — на сайце:",  // be
         "完整的应用窗口需要 Microsoft Edge WebView2 Runtime。录像、天梯、战队和新闻都在网站上：",  // zh
         "앱의 전체 창을 열려면 Microsoft Edge WebView2 Runtime이 필요해요. 리플레이, 래더, 클랜, 뉴스는 사이트에 있어요:",  // ko
         "Het volledige app-venster heeft de Microsoft Edge WebView2 Runtime nodig. Replays, ranglijst, clans en nieuws staan op de site:",  // nl
         "Appens fulde vindue kræver Microsoft Edge WebView2 Runtime. Replays, rangliste, klaner og nyheder findes på siden:",  // da
         "تحتاج نافذة التطبيق الكاملة إلى Microsoft Edge WebView2 Runtime. الإعادات والتصنيف والعشائر والأخبار متاحة على الموقع:",  // ar
         "アプリの完全なウィンドウには Microsoft Edge WebView2 Runtime が必要です。リプレイ、ラダー、クラン、ニュースはサイトで見られます:",  // ja
         "Uygulamanın tam penceresi için Microsoft Edge WebView2 Runtime gerekiyor. Tekrarlar, sıralama, klanlar ve haberler sitede:",  // tr
     }},
    {Key::kSettingsGetWebView2,
     "settings.getWebView2",
     {
         "Скачать WebView2 Runtime",  // ru
         "Get the WebView2 Runtime",  // en
         "WebView2 Runtime herunterladen",  // de
         "Завантажити WebView2 Runtime",  // uk
         "Télécharger WebView2 Runtime",  // fr
         "Descargar WebView2 Runtime",  // es
         "Pobierz WebView2 Runtime",  // pl
         "WebView2 Runtime жүктеп алу",  // kk
         "Спампаваць WebView2 Runtime",  // be
         "下载 WebView2 Runtime",  // zh
         "WebView2 Runtime 받기",  // ko
         "WebView2 Runtime downloaden",  // nl
         "Hent WebView2 Runtime",  // da
         "تنزيل WebView2 Runtime",  // ar
         "WebView2 Runtime を入手",  // ja
         "WebView2 Runtime'ı indir",  // tr
     }},
    {Key::kActivitySummary,
     "activity.summary",
     {
         "{ok} загружено, {failed} ошибок",            // ru
         "{ok} uploaded, {failed} failed",             // en
         "{ok} hochgeladen, {failed} fehlgeschlagen",  // de
         "{ok} завантажено, {failed} помилок",         // uk
         "{ok} envoyés, {failed} en échec",            // fr
         "{ok} subidas, {failed} con error",           // es
         "{ok} przesłano, {failed} błędów",            // pl
         "{ok} жүктелді, {failed} қате",               // kk
         "{ok} загружана, {failed} памылак",           // be
         "已上传 {ok} 个，{failed} 个失败",            // zh
         "{ok}개 업로드, {failed}개 실패",             // ko
         "{ok} geüpload, {failed} mislukt",            // nl
         "{ok} uploadet, {failed} mislykkedes",        // da
         "تم رفع {ok}، وفشل {failed}",                 // ar
         "{ok} 件アップロード、{failed} 件失敗",       // ja
         "{ok} yüklendi, {failed} başarısız",          // tr
     }},
    {Key::kActivityUploaded,
     "activity.uploaded",
     {
         "загружен",          // ru
         "uploaded",          // en
         "hochgeladen",       // de
         "завантажено",       // uk
         "envoyé",            // fr
         "subido",            // es
         "przesłano",         // pl
         "жүктелді",          // kk
         "загружана",         // be
         "已上传",            // zh
         "업로드됨",          // ko
         "geüpload",          // nl
         "uploadet",          // da
         "تم الرفع",          // ar
         "アップロード済み",  // ja
         "yüklendi",          // tr
     }},
    {Key::kActivityAlreadyOnSite,
     "activity.alreadyOnSite",
     {
         "уже есть на сайте",         // ru
         "already on the site",       // en
         "bereits auf der Website",   // de
         "вже є на сайті",            // uk
         "déjà sur le site",          // fr
         "ya está en el sitio",       // es
         "już na stronie",            // pl
         "сайтта бар",                // kk
         "ужо ёсць на сайце",         // be
         "网站上已有",                // zh
         "사이트에 이미 있어요",      // ko
         "staat al op de site",       // nl
         "findes allerede på siden",  // da
         "موجود على الموقع",          // ar
         "すでにサイトにあります",    // ja
         "zaten sitede",              // tr
     }},
    {Key::kActivityNotKept,
     "activity.notKept",
     {
         "не сохранён: короче 2 минут или игра с ботами",                // ru
         "not kept: under 2 minutes or a game against bots",             // en
         "nicht gespeichert: unter 2 Minuten oder gegen Bots",           // de
         "не збережено: коротше 2 хвилин або гра з ботами",              // uk
         "non conservé : moins de 2 minutes ou partie contre des bots",  // fr
         "no se guarda: menos de 2 minutos o partida contra bots",       // es
         "nie zapisano: krócej niż 2 minuty lub gra z botami",           // pl
         "сақталмады: 2 минуттан қысқа немесе боттармен ойын",           // kk
         "не захавана: карацей за 2 хвіліны або гульня з ботамі",        // be
         "未保存：不足 2 分钟或人机对局",                                // zh
         "저장 안 됨: 2분 미만이거나 봇 상대 경기",                      // ko
         "niet bewaard: korter dan 2 minuten of tegen bots",             // nl
         "ikke gemt: under 2 minutter eller mod bots",                   // da
         "لم يُحفظ: أقل من دقيقتين أو مباراة ضد البوتات",                 // ar
         "保存されません: 2分未満、またはボット戦",                      // ja
         "saklanmadı: 2 dakikadan kısa ya da botlara karşı oyun",        // tr
     }},
    {Key::kActivityFailed,
     "activity.failed",
     {
         "Ошибка",       // ru
         "Failed",       // en
         "Fehler",       // de
         "Помилка",      // uk
         "Échec",        // fr
         "Error",        // es
         "Błąd",         // pl
         "Қате",         // kk
         "Памылка",      // be
         "失败",         // zh
         "실패",         // ko
         "Mislukt",      // nl
         "Mislykkedes",  // da
         "فشل",          // ar
         "失敗",         // ja
         "Başarısız",    // tr
     }},
    {Key::kActivityNone,
     "activity.none",
     {
         "Пока ничего не загружено.",       // ru
         "No uploads yet.",                 // en
         "Noch nichts hochgeladen.",        // de
         "Поки що нічого не завантажено.",  // uk
         "Aucun envoi pour le moment.",     // fr
         "Todavía no hay subidas.",         // es
         "Jeszcze nic nie przesłano.",      // pl
         "Әзірге ештеңе жүктелмеген.",      // kk
         "Пакуль нічога не загружана.",     // be
         "还没有上传记录。",                // zh
         "아직 업로드한 게 없어요.",        // ko
         "Nog niets geüpload.",             // nl
         "Ingen uploads endnu.",            // da
         "لا توجد عمليات رفع بعد.",         // ar
         "まだアップロードはありません。",  // ja
         "Henüz yükleme yok.",              // tr
     }},
    {Key::kLanguageName,
     "languageName",
     {
         "Русский",     // ru
         "English",     // en
         "Deutsch",     // de
         "Українська",  // uk
         "Français",    // fr
         "Español",     // es
         "Polski",      // pl
         "Қазақша",     // kk
         "Беларуская",  // be
         "中文",        // zh
         "한국어",      // ko
         "Nederlands",  // nl
         "Dansk",       // da
         "العربية",     // ar
         "日本語",      // ja
         "Türkçe",      // tr
     }},
}};

#undef TALLYHAWK_SITE_HOST

// Walks the table at compile time and compares each row's key with its index. Swapping the first
// two rows fails at i = 0, where the key found has the value 1. A row listed twice fails as well,
// because one key cannot equal two indexes.
constexpr bool rows_follow_key_order() {
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    // The cast gives the key that belongs at this index, which requires the values of Key to run
    // from 0 without gaps. A row missing at the end is caught here too: the array fills the place
    // with a zeroed Row, whose key 0 does not match the last index.
    if (kRows[i].key != static_cast<Key>(i)) return false;
  }
  return true;
}
// text and key_name index by the key's number and never look at the stored key. Without this check
// a misplaced row would compile and show the wrong sentence; with it the build stops, and nothing
// is left to test at run time.
static_assert(rows_follow_key_order(), "kRows must list the keys in the order of Key");

// The position in this list is the language index used throughout: "ru" is 0, "en" is 1, "de" is
// 2, "ar" is 13 and "tr" is 15. A new code has to stand at the same position as its texts in
// kRows. Codes are two lowercase letters, because language_from_code turns away other lengths and
// language_from_locale lowers its input before comparing.
constexpr std::array<std::string_view, kLanguageCount> kCodes{
    "ru", "en", "de", "uk", "fr", "es", "pl", "kk", "be", "zh", "ko", "nl", "da", "ar", "ja", "tr",
};

// The index is a signed int that may come from outside, so both ends are tested. With 16
// languages, 0 and 15 pass while -1 and 16 do not. Callers test before they cast to std::size_t,
// since a negative number would turn into a huge index.
constexpr bool valid_language(int language) {
  return language >= 0 && language < kLanguageCount;
}

// Changes only the 26 ASCII capitals. Unlike std::tolower it does not depend on the process locale
// and accepts a negative char, so the bytes of a UTF-8 sequence pass through unchanged.
char ascii_lower(char c) {
  // For 'D' this is 68 - 65 + 97 = 100, which is 'd'. The sum is worked out as int, hence the cast
  // back to char.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Returns the stored text as it is, with markers such as {t} or {version} still in place; putting
// values in is left to fill. The two arguments fail differently: a key outside the table gives an
// empty view, whereas a bad language still gives a readable sentence.
std::string_view text(Key key, int language) {
  const auto row = static_cast<std::size_t>(key);
  // A number cast to Key need not be a listed key, so the row is tested before indexing. As row is
  // unsigned, this one comparison also covers a negative value, which the cast has made very
  // large.
  if (row >= kRows.size()) return {};
  // An index outside the languages is replaced by English here. For kMenuExit, language 2 gives
  // "Beenden" and language 99 gives "Exit". Callers that must tell a bad index from English have
  // to test it first, as language_name does.
  return kRows[row].texts[static_cast<std::size_t>(valid_language(language) ? language : kEnglish)];
}

// Reads the spelling from the row with the key's number, so kMenuExit gives "menu.exit". It is the
// reverse of key_from_name: for a key in the table, passing the result there returns the same key.
std::string_view key_name(Key key) {
  const auto row = static_cast<std::size_t>(key);
  // Past the end there is no name to give, so the view is empty. No row has an empty name, which
  // means an empty result cannot be mistaken for a real key.
  return row < kRows.size() ? kRows[row].name : std::string_view{};
}

// Scans the rows from the top and compares whole names, so the cost grows with the table, unlike
// the direct indexing by key. Case counts: "menu.exit" is found, "Menu.Exit" is not.
std::optional<Key> key_from_name(std::string_view name) {
  for (const Row& row : kRows) {
    // The first equal name wins. The static_assert covers the keys but not the names, so two rows
    // sharing a name would compile, and the later one could not be reached from here. Keep the
    // names distinct.
    if (row.name == name) return row.key;
  }
  // A missing name needs a result of its own, because each number from 0 up to the table's size is
  // a real key. An empty name also ends here, since no row has one.
  return std::nullopt;
}

// Gives the two-letter code for an index, such as "uk" for 3, which language_from_code turns back
// into 3. There is no fallback to English: an index out of range gives an empty view, so the
// caller can see that it was not a language.
std::string_view language_code(int language) {
  return valid_language(language) ? kCodes[static_cast<std::size_t>(language)] : std::string_view{};
}

// Each language's name is written in that language: index 2 gives "Deutsch" and index 14 gives
// "日本語". The names are the column entries of the kLanguageName row, so a new language gets its
// name there.
std::string_view language_name(int language) {
  // The test has to come before the call. text falls back to English for a bad index, so without
  // it language 99 would be named "English" instead of giving an empty view.
  return valid_language(language) ? text(Key::kLanguageName, language) : std::string_view{};
}

// Accepts exactly the codes in kCodes and returns their position: "de" gives 2 and "tr" gives 15.
// "DE" and "de-DE" are both unknown here; lowering and cutting are the work of
// language_from_locale, which calls this with the prepared part. Callers must compare the result
// with kUnknownLanguage before using it.
int language_from_code(std::string_view code) {
  // The codes have two characters, so another length cannot match. This turns away an empty
  // string, "posix" or a three-letter code such as "fil" without going through the list.
  if (code.size() != 2) return kUnknownLanguage;
  for (int i = 0; i < kLanguageCount; ++i) {
    if (kCodes[static_cast<std::size_t>(i)] == code) return i;
  }
  // Two characters that are not in the list, such as "pt", end here. The caller chooses the
  // fallback: current_language_for goes on to the locale, and language_from_locale takes English.
  return kUnknownLanguage;
}

// Cuts the name at the first separator, lowers what is left and looks it up as a code.
// "de_DE.UTF-8" becomes "de" and gives 2; "zh-Hant-TW" becomes "zh" and gives 9, since script and
// territory are not looked at. The result is a usable index for whatever input, so callers need no
// check for kUnknownLanguage.
int language_from_locale(std::string_view locale_name) {
  // POSIX names separate territory, codeset and modifier with '_', '.' and
  // '@'; BCP-47 tags separate subtags with '-'.
  const std::size_t end = locale_name.find_first_of("_-.@");
  // Without a separator end is npos, and substr then takes the whole name, so a bare "fr" works.
  // An empty name, or one that begins with a separator, leaves an empty part that is not a known
  // code and so leads to English.
  const std::string_view primary = locale_name.substr(0, end);
  // A view cannot be changed, so the lowered letters need a string of their own. It has to live
  // until the lookup below has finished; the lookup returns a number, so nothing refers to the
  // string afterwards.
  std::string lowered;
  lowered.reserve(primary.size());
  // Locale names may arrive with capitals, while kCodes is lowercase and compared exactly. "DE-at"
  // is cut to "DE" and lowered to "de" here; without this step it would end as English.
  for (char c : primary) lowered.push_back(ascii_lower(c));
  // "C" and "POSIX" fall through here as well: they name no language.
  const int language = language_from_code(lowered);
  // A locale whose language has no texts becomes English: "pt-BR" is cut to "pt", which is not in
  // the list. Here, unlike in language_from_code, the caller cannot tell this from a real English
  // locale.
  return language == kUnknownLanguage ? kEnglish : language;
}

// Returns the first of the three variables that has a value, uncut, in a form that
// language_from_locale can read. The lookup is passed in, so the function does not touch the
// process environment itself and can be given made-up values. With LC_ALL empty, LC_MESSAGES unset
// and LANG "uk_UA.UTF-8", the result is "uk_UA.UTF-8", which language_from_locale turns into 3.
std::string user_locale_from_env(const EnvLookup& getenv_fn) {
  // A lookup that holds no function cannot be called. It is treated like an environment in which
  // none of the variables is set.
  if (!getenv_fn) return {};
  // The order is the precedence POSIX gives these variables: LC_ALL overrides the category, and
  // LANG is the default behind both. Changing it would let the default win over an explicit
  // choice.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv_fn(variable);
    // An empty variable counts as unset, so the search goes on to the next one; the null test must
    // come first because *value reads the pointer. A value that names no language still ends the
    // search: LC_ALL "C" with LANG "de_DE" returns "C", and so leads to English. The return copies
    // the characters, so the result does not depend on the environment's memory.
    if (value != nullptr && *value != '\0') return value;
  }
  // With none of the variables set the result is an empty string rather than an error.
  // language_from_locale reads that as English, so the two functions can be chained without a test
  // between them.
  return {};
}

// The saved setting goes before the user's locale. Setting "fr" with locale "de_DE" gives 4, no
// setting with the same locale gives 2, and no setting with an unsupported locale gives English.
// The result can be used as an index for text directly.
int current_language_for(const std::optional<std::string>& language_setting, std::string_view user_locale) {
  // An absent setting means that the locale decides. It is kept apart from a setting that is
  // present but not a known code, although both end at the locale.
  if (language_setting) {
    // The setting has to be a code exactly as kCodes has it. It is not lowered or cut the way a
    // locale is, so "FR" or "fr-FR" does not match.
    const int language = language_from_code(*language_setting);
    // An unknown code, such as one for a language that is not in the list, is passed over instead
    // of being returned. Returning it would hand callers an index that fits no column, and the
    // user's locale would never be asked.
    if (language != kUnknownLanguage) return language;
  }
  return language_from_locale(user_locale);
}

// Replaces the given markers in one pass from left to right and copies the rest. The first half of
// each pair is matched literally, so it has to include the braces: "{ok} uploaded, {failed}
// failed" with "{ok}" as "12" and "{failed}" as "1" gives "12 uploaded, 1 failed". A marker that
// occurs twice is replaced twice, and one that is not among the values stays visible. Since
// markers are found by spelling, translations may put them in whatever order their grammar needs.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  // Only a first estimate: the result is longer when the values are longer than their markers, and
  // the string then grows by itself.
  out.reserve(text.size());
  // pos is a byte offset into the template, not into out. The two drift apart as soon as a value
  // and its marker differ in length. Each turn of the loop moves pos forward by at least one byte,
  // which is what ends it.
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Points into the caller's list, which lives for the whole call. Null means that no marker
    // starts at this byte; it is reset for each position so that an earlier match is not used
    // again.
    const std::pair<std::string_view, std::string_view>* match = nullptr;
    for (const auto& value : values) {
      // Each view starts with an empty one, so an empty marker would match at every position and
      // move pos by nothing, and the loop would never end. The test for empty must therefore stay.
      // substr is within range because the loop runs only while pos is below the size.
      if (!value.first.empty() && text.substr(pos).starts_with(value.first)) {
        match = &value;
        // The first fitting pair wins, so the order of the values matters when one marker is the
        // beginning of another: with "a" listed before "ab", the longer one is never chosen.
        // Markers closed by a brace, as in the table, do not overlap in this way.
        break;
      }
    }
    if (match != nullptr) {
      // The value goes straight to the output and is not searched again. If a value happens to
      // contain "{failed}", these characters stay as they are, so text from elsewhere cannot pull
      // in another value.
      out += match->second;
      // Skips the marker in the template, by its own length and not the value's. For "v{version}"
      // with "2.1", the "v" is copied at 0, the nine characters of the marker match at 1, and pos
      // becomes 10, the end of the template; the result is "v2.1".
      pos += match->first.size();
    } else {
      // Copies one byte, not one character. UTF-8 letters still come out whole, because their
      // bytes are copied one after another, and a marker that begins with '{' cannot match inside
      // one: its bytes are all above the ASCII range.
      out += text[pos];
      ++pos;
    }
  }
  return out;
}

// Arabic is the one right-to-left language in kCodes. Adding another, such as Hebrew, needs a
// change here too, or isolate would leave its values unwrapped.
bool right_to_left(int language) {
  // The index is looked up by code, so it stays right if the list is reordered; at present "ar"
  // gives 13. An index outside the languages compares unequal and counts as left-to-right, which
  // agrees with the English that text shows for it.
  return language == language_from_code("ar");
}

// Prepares a value that is to stand inside a translated sentence, such as a version or a time. In
// Arabic text the bidirectional algorithm could otherwise move its digits and punctuation in
// relation to the words around it. Wrap the value before it goes to fill: wrapping the finished
// sentence would not separate the value from its surroundings.
std::string isolate(std::string_view value, int language) {
  // Left-to-right languages get a plain copy without extra characters, so the result can be
  // compared with the value or measured as usual.
  if (!right_to_left(language)) return std::string(value);
  // U+2068 opens an isolate whose direction follows the first strong character inside it, and
  // U+2069 closes it. The two must stay a pair, or the isolate would run on into the rest of the
  // paragraph. They are invisible but count towards the length: in UTF-8 they add three bytes
  // each, so a value of 5 bytes becomes 11. The view is made a std::string first so that + can
  // join it to the literals.
  return "\u2068" + std::string(value) + "\u2069";
}

}  // namespace tallyhawk::i18n

/*
 * Holds fixed word lists for six languages and hands each one out through Language::get, together
 * with its punctuation and a Zipf law over its positions. The first call to get builds all six
 * objects from the constexpr arrays; later calls only choose among them, and English ends in an
 * abort. The free functions further down work on UTF-8 text and do not touch the Language objects:
 * an ASCII test, NFC and NFD conversion through ICU, and upper-casing of the first letter. Those
 * that convert text share one failure rule, which is to give back the input bytes unchanged.
 */
#include "corpus/languages.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstdlib>

namespace velmo::corpus {
namespace {

// Each list: function words first (their count follows the list), then
// content words; accents, umlauts, tonos and kana with voicing marks occur
// throughout, as in real text in these languages.

constexpr std::string_view kFrench[] = {
    "de",          "la",       "le",           "et",           "les",         "des",
    "à",           "un",       "une",          "en",           "du",          "est",
    "que",         "qui",      "dans",         "pour",         "pas",         "sur",
    "au",          "avec",     "ce",           "il",           "elle",        "nous",
    "vous",        "sont",     "plus",         "par",          "ne",          "se",
    "mais",        "ou",       "comme",        "être",         "très",        "aussi",
    "où",          "déjà",     "après",        "même",         "là",          "ça",
    "été",         "tout",     "réunion",      "équipe",       "projet",      "tâche",
    "idée",        "idées",    "étape",        "prochaine",    "résumé",      "café",
    "école",       "élève",    "théâtre",      "château",      "forêt",       "fenêtre",
    "février",     "août",     "décembre",     "préparer",     "vérifier",    "répondre",
    "écrire",      "lire",     "réfléchir",    "créer",        "développer",  "améliorer",
    "sécurité",    "qualité",  "société",      "intérêt",      "problème",    "système",
    "données",     "réseau",   "présentation", "expérience",   "différence",  "stratégie",
    "marché",      "économie", "santé",        "bibliothèque", "musée",       "élément",
    "étude",       "début",    "côté",         "décision",     "prévu",       "terminé",
    "envoyé",      "reçu",     "numéro",       "année",        "journée",     "semaine",
    "mois",        "demain",   "hier",         "maintenant",   "matin",       "soir",
    "travail",     "clé",      "rôle",         "bientôt",      "naïf",        "noël",
    "cœur",        "sœur",     "frère",        "père",         "mère",        "enfant",
    "maison",      "voiture",  "vélo",         "gâteau",       "crème",       "brûlée",
    "pâtes",       "fromage",  "recette",      "dîner",        "déjeuner",    "thé",
    "lumière",     "hôpital",  "hôtel",        "île",          "plage",       "mer",
    "montagne",    "neige",    "automne",      "hiver",        "printemps",   "vacances",
    "voyage",      "départ",   "arrivée",      "gare",         "aéroport",    "billet",
    "réservation", "liste",    "courses",      "acheter",      "payer",       "budget",
    "dépenses",    "facture",  "contrat",      "client",       "fournisseur", "délai",
    "échéance",    "priorité", "réponse",      "question",     "remarque",    "critère",
    "modèle",      "méthode",  "résultat",     "objectif",     "succès",      "échec",
    "risque",      "sûr",      "général",      "spécial",      "nécessaire",  "possible",
    "difficile",   "facile",   "rapide",       "lent",         "nouveau",     "nouvelle",
    "ancien",      "premier",  "dernier",      "deuxième",     "troisième",   "faire",
    "mise",        "jour",     "livre",        "lecture",      "auteur",      "chapitre",
    "citation",    "pensée",   "mémoire",      "carnet",       "brouillon",   "révision"};
// Indices 0 to 43 run from "de" to "tout"; "réunion" at index 44 opens the content words. Nothing
// ties this number to the array at compile time, so a function word added before the boundary
// needs the count raised by one, or "tout" slips to the content side. Order matters beyond the
// boundary too: the Zipf law is built over positions, so moving a word changes its weight, and
// adding one anywhere changes the length the law is built from.
constexpr size_t kFrenchFunction = 44;

// Nouns such as "Straße" carry the capital that German spelling gives them, so case is part of the
// data. capitalize_first leaves "Übersicht" as it is, because Ü maps to itself. Under to_nfd an
// umlaut splits into its base letter and U+0308, while ß has no decomposition: "Größe" goes from
// five code points to six, not seven.
constexpr std::string_view kGerman[] = {"der",
                                        "die",
                                        "und",
                                        "in",
                                        "den",
                                        "von",
                                        "zu",
                                        "das",
                                        "mit",
                                        "sich",
                                        "des",
                                        "auf",
                                        "für",
                                        "ist",
                                        "im",
                                        "dem",
                                        "nicht",
                                        "ein",
                                        "eine",
                                        "als",
                                        "auch",
                                        "es",
                                        "an",
                                        "werden",
                                        "aus",
                                        "er",
                                        "hat",
                                        "dass",
                                        "sie",
                                        "nach",
                                        "wird",
                                        "bei",
                                        "einer",
                                        "um",
                                        "am",
                                        "sind",
                                        "noch",
                                        "wie",
                                        "über",
                                        "können",
                                        "müssen",
                                        "würde",
                                        "während",
                                        "außerdem",
                                        "gemäß",
                                        "Übersicht",
                                        "Überlegung",
                                        "Änderung",
                                        "Größe",
                                        "Straße",
                                        "Prüfung",
                                        "Lösung",
                                        "Besprechung",
                                        "Aufgabe",
                                        "Projekt",
                                        "Planung",
                                        "Entwurf",
                                        "Zusammenfassung",
                                        "Bücher",
                                        "Schlüssel",
                                        "Mädchen",
                                        "Gespräch",
                                        "Ergebnis",
                                        "nächste",
                                        "wichtig",
                                        "natürlich",
                                        "ähnlich",
                                        "möglich",
                                        "später",
                                        "Tür",
                                        "Frühstück",
                                        "Käse",
                                        "Bäckerei",
                                        "Fußball",
                                        "Kühlschrank",
                                        "Geschäft",
                                        "Qualität",
                                        "Äpfel",
                                        "öffentlich",
                                        "hören",
                                        "sprechen",
                                        "schreiben",
                                        "prüfen",
                                        "ändern",
                                        "erklären",
                                        "überprüfen",
                                        "zurück",
                                        "heute",
                                        "morgen",
                                        "gestern",
                                        "Woche",
                                        "Monat",
                                        "Jahr",
                                        "Grüße",
                                        "schön",
                                        "groß",
                                        "klein",
                                        "früh",
                                        "spät",
                                        "Kunde",
                                        "Angebot",
                                        "Rechnung",
                                        "Vertrag",
                                        "Frist",
                                        "Termin",
                                        "Ziel",
                                        "Zweck",
                                        "Fehler",
                                        "Prioritäten",
                                        "Maßnahme",
                                        "Rückmeldung",
                                        "Übergabe",
                                        "Erfahrung",
                                        "Mitarbeiter",
                                        "Geschäftsführung",
                                        "Abteilung",
                                        "Büro",
                                        "Urlaub",
                                        "Reise",
                                        "Zug",
                                        "Flughafen",
                                        "Fahrkarte",
                                        "Hotel",
                                        "Zimmer",
                                        "Stadt",
                                        "Dorf",
                                        "See",
                                        "Berg",
                                        "Wald",
                                        "Frühling",
                                        "Sommer",
                                        "Herbst",
                                        "Winter",
                                        "Wetter",
                                        "Regen",
                                        "Schnee",
                                        "Sonne",
                                        "Einkaufsliste",
                                        "Milch",
                                        "Brot",
                                        "Brötchen",
                                        "Gemüse",
                                        "Obst",
                                        "Kuchen",
                                        "Rezept",
                                        "Zutaten",
                                        "Löffel",
                                        "Mühle",
                                        "Gebühr",
                                        "Steuer",
                                        "Erklärung",
                                        "Behörde",
                                        "Antrag",
                                        "Formular",
                                        "Unterlagen",
                                        "Überweisung",
                                        "Konto",
                                        "Bank",
                                        "Versicherung",
                                        "Arzt",
                                        "Zahnarzt",
                                        "Gesundheit",
                                        "Übung",
                                        "Training",
                                        "Lauf",
                                        "Schwimmen",
                                        "Buch",
                                        "Kapitel",
                                        "Zitat",
                                        "Gedanke",
                                        "Notiz",
                                        "Idee",
                                        "Entscheidung",
                                        "Besprechungsnotizen",
                                        "Protokoll",
                                        "Tagesordnung",
                                        "Teilnehmer",
                                        "Vorschlag",
                                        "Frage",
                                        "Antwort",
                                        "Stand",
                                        "offen",
                                        "erledigt",
                                        "dringend",
                                        "schnell",
                                        "langsam",
                                        "einfach",
                                        "schwierig",
                                        "neu",
                                        "alt",
                                        "erste",
                                        "letzte",
                                        "zweite",
                                        "dritte",
                                        "Lösungsansatz",
                                        "Größenordnung",
                                        "Schätzung",
                                        "Aufwand"};
// "der" to "gemäß" are indices 0 to 44, and "Übersicht" at 45 is the first content word. With 198
// entries in the list, 153 are left as content.
constexpr size_t kGermanFunction = 45;

// A letter with tonos is one code point in NFC and two in NFD, so "ήλιος" grows from five to six.
// "προϋπολογισμός" has both a dialytika and a tonos, each on its own letter, and gains two. Final
// ς and medial σ are separate code points and have to be spelled out in each entry, as nothing
// here adjusts them.
constexpr std::string_view kGreek[] = {"και",
                                       "το",
                                       "η",
                                       "ο",
                                       "να",
                                       "του",
                                       "της",
                                       "σε",
                                       "με",
                                       "για",
                                       "από",
                                       "τα",
                                       "οι",
                                       "που",
                                       "δεν",
                                       "είναι",
                                       "θα",
                                       "στο",
                                       "στην",
                                       "ένα",
                                       "μια",
                                       "αυτό",
                                       "όταν",
                                       "πολύ",
                                       "μόνο",
                                       "επίσης",
                                       "όπως",
                                       "μετά",
                                       "πριν",
                                       "ήδη",
                                       "σημείωση",
                                       "σημειώσεις",
                                       "ιδέα",
                                       "ιδέες",
                                       "σχέδιο",
                                       "εργασία",
                                       "ομάδα",
                                       "συνάντηση",
                                       "πρόγραμμα",
                                       "ερώτηση",
                                       "απάντηση",
                                       "βιβλίο",
                                       "ιστορία",
                                       "θάλασσα",
                                       "ήλιος",
                                       "ουρανός",
                                       "φίλος",
                                       "δουλειά",
                                       "σπίτι",
                                       "πόλη",
                                       "χώρα",
                                       "γλώσσα",
                                       "λέξη",
                                       "χρόνος",
                                       "μέρα",
                                       "εβδομάδα",
                                       "μήνας",
                                       "αύριο",
                                       "σήμερα",
                                       "χθες",
                                       "καλό",
                                       "μεγάλο",
                                       "μικρό",
                                       "νέο",
                                       "παλιό",
                                       "σημαντικό",
                                       "εύκολο",
                                       "δύσκολο",
                                       "γράφω",
                                       "διαβάζω",
                                       "μιλάω",
                                       "σκέφτομαι",
                                       "ελέγχω",
                                       "ετοιμάζω",
                                       "στέλνω",
                                       "αγοράζω",
                                       "πληρώνω",
                                       "ταξίδι",
                                       "διακοπές",
                                       "αεροδρόμιο",
                                       "εισιτήριο",
                                       "ξενοδοχείο",
                                       "δωμάτιο",
                                       "φαγητό",
                                       "πρωινό",
                                       "μεσημεριανό",
                                       "βραδινό",
                                       "καφές",
                                       "τσάι",
                                       "νερό",
                                       "ψωμί",
                                       "τυρί",
                                       "ελιές",
                                       "λάδι",
                                       "συνταγή",
                                       "κουζίνα",
                                       "αγορά",
                                       "λίστα",
                                       "ψώνια",
                                       "προϋπολογισμός",
                                       "έξοδα",
                                       "λογαριασμός",
                                       "τράπεζα",
                                       "σύμβαση",
                                       "πελάτης",
                                       "προθεσμία",
                                       "προτεραιότητα",
                                       "στόχος",
                                       "αποτέλεσμα",
                                       "μέθοδος",
                                       "μοντέλο",
                                       "δεδομένα",
                                       "σύστημα",
                                       "δίκτυο",
                                       "ασφάλεια",
                                       "ποιότητα",
                                       "εταιρεία",
                                       "αγορές",
                                       "οικονομία",
                                       "υγεία",
                                       "γιατρός",
                                       "άσκηση",
                                       "τρέξιμο",
                                       "κολύμπι",
                                       "καλοκαίρι",
                                       "χειμώνας",
                                       "άνοιξη",
                                       "φθινόπωρο",
                                       "βροχή",
                                       "χιόνι",
                                       "βουνό",
                                       "νησί",
                                       "παραλία",
                                       "μουσική",
                                       "ταινία",
                                       "θέατρο",
                                       "μουσείο",
                                       "κεφάλαιο",
                                       "σκέψη",
                                       "απόφαση",
                                       "πρόταση",
                                       "πρόβλημα",
                                       "λύση",
                                       "αλλαγή",
                                       "έλεγχος",
                                       "πρόοδος",
                                       "ολοκληρώθηκε",
                                       "εκκρεμεί",
                                       "επείγον",
                                       "πρώτο",
                                       "τελευταίο",
                                       "δεύτερο",
                                       "τρίτο"};
// "και" to "ήδη" are indices 0 to 29; "σημείωση" at 30 starts the content words, 123 of the 153
// entries.
constexpr size_t kGreekFunction = 30;

// The letters ё and й are the ones that decompose here: to_nfd turns them into е with U+0308 and и
// with U+0306. An entry spelled with е in place of ё would be a different word to any byte
// comparison, and normalization would not join the two.
constexpr std::string_view kRussian[] = {
    "и",           "в",         "не",          "на",        "я",           "что",
    "с",           "он",        "как",         "это",       "по",          "но",
    "они",         "к",         "у",           "же",        "вы",          "за",
    "бы",          "так",       "от",          "его",       "всё",         "она",
    "мы",          "из",        "для",         "ещё",       "уже",         "может",
    "если",        "только",    "когда",       "очень",     "также",       "её",
    "заметка",     "заметки",   "встреча",     "проект",    "задача",      "задачи",
    "идея",        "план",      "команда",     "работа",    "вопрос",      "ответ",
    "решение",     "книга",     "время",       "день",      "неделя",      "месяц",
    "год",         "сегодня",   "завтра",      "вчера",     "новый",       "старый",
    "большой",     "маленький", "важный",      "хороший",   "первый",      "последний",
    "второй",      "третий",    "мой",         "свой",      "наш",         "какой",
    "который",     "написать",  "прочитать",   "проверить", "подготовить", "обсудить",
    "сделать",     "отправить", "посмотреть",  "купить",    "оплатить",    "позвонить",
    "встретиться", "поездка",   "отпуск",      "аэропорт",  "билет",       "гостиница",
    "номер",       "завтрак",   "обед",        "ужин",      "чай",         "кофе",
    "хлеб",        "молоко",    "сыр",         "рецепт",    "кухня",       "магазин",
    "список",      "покупки",   "бюджет",      "расходы",   "счёт",        "банк",
    "договор",     "клиент",    "срок",        "приоритет", "цель",        "результат",
    "метод",       "модель",    "данные",      "система",   "сеть",        "безопасность",
    "качество",    "компания",  "рынок",       "экономика", "здоровье",    "врач",
    "зарядка",     "бег",       "плавание",    "лето",      "зима",        "весна",
    "осень",       "дождь",     "снег",        "гора",      "море",        "остров",
    "пляж",        "музыка",    "фильм",       "театр",     "музей",       "глава",
    "цитата",      "мысль",     "предложение", "проблема",  "итог",        "изменение",
    "проверка",    "прогресс",  "готово",      "срочно",    "объём",       "ёлка",
    "самолёт",     "учёба",     "жёлтый",      "зелёный",   "чёрный",      "лёгкий",
    "трудный",     "быстрый",   "медленный",   "отчёт",     "подъём",      "объявление",
    "семья",       "друзья",    "дом",         "город",     "страна",      "язык"};
// "и" to "её" fill the first six rows of six, indices 0 to 35. "заметка" at 36 is the first of 138
// content words.
constexpr size_t kRussianFunction = 36;

// Each entry is a whole word of one or more characters, not a single character. Once entries are
// joined with no space their borders cannot be read back: "我们" and "需要" give "我们需要", 12 bytes of
// UTF-8 without a break. Han characters have no case, so capitalize_first returns such words
// unchanged.
constexpr std::string_view kChinese[] = {
    "的",   "是",   "在",     "了",   "和",   "有",   "不",   "我们", "这个", "一个", "也",
    "就",   "都",   "要",     "会",   "对",   "把",   "被",   "还",   "但是", "会议", "项目",
    "计划", "任务", "问题",   "想法", "笔记", "总结", "讨论", "时间", "工作", "团队", "客户",
    "需要", "可以", "已经",   "下周", "明天", "今天", "昨天", "完成", "准备", "检查", "发送",
    "数据", "系统", "设计",   "文档", "测试", "版本", "用户", "功能", "重要", "简单", "方法",
    "结果", "目标", "进度",   "学习", "阅读", "书",   "北京", "上海", "旅行", "机场", "酒店",
    "早饭", "午饭", "晚饭",   "咖啡", "茶",   "菜单", "超市", "购物", "清单", "预算", "费用",
    "银行", "合同", "期限",   "优先", "质量", "安全", "公司", "市场", "经济", "健康", "医生",
    "运动", "跑步", "游泳",   "夏天", "冬天", "春天", "秋天", "下雨", "下雪", "山",   "海",
    "音乐", "电影", "博物馆", "章节", "引用", "思考", "决定", "建议", "变化", "进展", "紧急",
    "第一", "最后", "第二",   "新",   "旧",   "大",   "小",   "快",   "慢",   "容易", "困难",
    "家",   "朋友", "城市",   "语言", "中文", "汉字", "报告", "回顾", "周报", "日记", "灵感"};
// "的" to "但是" are indices 0 to 19: the first row of eleven and nine words of the second. "会议" at
// index 20 begins the content words.
constexpr size_t kChineseFunction = 20;

// Kana with voicing marks make this list sensitive to normalization, unlike plain kanji. Under
// to_nfd "ぶどう" becomes ふ, U+3099, と, U+3099, う: five code points instead of three, and 15 bytes
// instead of 9. Semi-voiced kana such as プ split the same way with U+309A. Keep words of this kind
// when editing the list, as they are what makes its NFC and NFD forms differ.
constexpr std::string_view kJapanese[] = {
    "の",       "は",       "に",       "を",         "が",           "と",       "で",
    "た",       "です",     "ます",     "した",       "して",         "する",     "ある",
    "いる",     "こと",     "もの",     "これ",       "それ",         "ので",     "から",
    "まで",     "など",     "ですが",   "会議",       "議事録",       "メモ",     "予定",
    "計画",     "課題",     "資料",     "確認",       "準備",         "送信",     "来週",
    "明日",     "今日",     "昨日",     "完了",       "問題",         "考え",     "読書",
    "本",       "東京",     "大阪",     "京都",       "プロジェクト", "タスク",   "チーム",
    "データ",   "デザイン", "テスト",   "バージョン", "ユーザー",     "機能",     "重要",
    "簡単",     "方法",     "結果",     "目標",       "進捗",         "学習",     "旅行",
    "空港",     "ホテル",   "朝ごはん", "昼ごはん",   "晩ごはん",     "コーヒー", "お茶",
    "レシピ",   "スーパー", "買い物",   "リスト",     "予算",         "費用",     "銀行",
    "契約",     "締め切り", "優先",     "品質",       "安全",         "会社",     "市場",
    "経済",     "健康",     "病院",     "運動",       "ジョギング",   "水泳",     "夏",
    "冬",       "春",       "秋",       "雨",         "雪",           "山",       "海",
    "音楽",     "映画",     "美術館",   "章",         "引用",         "決定",     "提案",
    "変更",     "緊急",     "最初",     "最後",       "新しい",       "古い",     "大きい",
    "小さい",   "早い",     "遅い",     "難しい",     "易しい",       "家族",     "友達",
    "町",       "言葉",     "日本語",   "漢字",       "報告",         "振り返り", "日記",
    "ひらめき", "ぶどう",   "ごみ",     "がんばる",   "ございます",   "ぜひ",     "だんだん",
    "ばかり",   "でんわ",   "どうぞ",   "ざっと"};
// Particles, verb endings and similar short words from "の" to "ですが" take indices 0 to 23; "会議" at
// 24 is the first content word.
constexpr size_t kJapaneseFunction = 24;

// Turns a pointer into a reference, or ends the process when there is none. It gives get a final
// return statement of the right type for ids without a list, so no caller ever receives a
// reference to nothing. The abort is unconditional and does not depend on assertions being
// enabled.
const Language& checked(const Language* language) {
  if (language == nullptr) {
    std::fputs("Language::get: English has no fixed vocabulary\n", stderr);
    std::abort();
  }
  return *language;
}

}  // namespace

// Precondition: function_words is at most words.size(), as it marks a prefix of the list; the
// counts passed in get keep to this. The words and punctuation come from constexpr arrays and
// string literals, which last for the whole program, so members that merely view them stay valid.
// law_ is sized from the parameter and not from words_, which keeps it independent of the order in
// which the members are declared. It depends on the length alone: a word gets its weight only
// through its position.
Language::Language(std::span<const std::string_view> words, size_t function_words, bool spaced,
                   std::string_view full_stop, std::string_view comma)
    : words_(words),
      function_words_(function_words),
      spaced_(spaced),
      full_stop_(full_stop),
      comma_(comma),
      law_(WeightedSampler::zipf(words.size())) {}

// Returns a reference to one of six constant objects that live until the program shuts down, so
// callers may keep it. The statics are initialized when control first passes them, whichever id
// was asked for, and the language guarantees that this happens once even when threads race. To add
// a language, supply the list, its function-word count, a static here and a case below.
const Language& Language::get(LanguageId id) {
  // Each array must be paired with its own count. Both arguments have the same types for all six
  // languages, so a mix-up such as kFrench with kGermanFunction would compile and only shift the
  // boundary by one word.
  static const Language kFr(kFrench, kFrenchFunction, true, ".", ",");
  static const Language kDe(kGerman, kGermanFunction, true, ".", ",");
  static const Language kEl(kGreek, kGreekFunction, true, ".", ",");
  static const Language kRu(kRussian, kRussianFunction, true, ".", ",");
  // Chinese and Japanese are written without spaces between words, hence false. They share the
  // full stop U+3002 but not the comma, which is U+FF0C here and U+3001 for Japanese. All three
  // marks take three bytes in UTF-8, so code that appends them cannot count on a length of one.
  static const Language kZh(kChinese, kChineseFunction, false, "。", "，");
  static const Language kJa(kJapanese, kJapaneseFunction, false, "。", "、");
  // There is no default label, which lets compilers warn when a new LanguageId has no case. A
  // value outside the enumeration also falls through to the abort at the end.
  switch (id) {
    case LanguageId::kFrench:
      return kFr;
    case LanguageId::kGerman:
      return kDe;
    case LanguageId::kGreek:
      return kEl;
    case LanguageId::kRussian:
      return kRu;
    case LanguageId::kChinese:
      return kZh;
    case LanguageId::kJapanese:
      return kJa;
    // English has no list in this table. Its case is spelled out so that the switch names it on
    // purpose, and it leaves for checked(nullptr), which prints the message and aborts.
    case LanguageId::kEnglish:
      break;
  }
  return checked(nullptr);
}

namespace {

// Shared tail of to_nfc and to_nfd. The status arrives by value from the lookup of the normalizer,
// so one parameter carries a lookup failure in and then collects the result of the conversion,
// without changing the caller's copy. The result is either the complete normalized text or the
// complete input, never a part of either. A caller gets no error signal: unchanged text can mean a
// failure or text that was already in the requested form.
std::string normalized(const icu::Normalizer2* normalizer, UErrorCode status,
                       std::string_view text) {
  std::string out;
  // This test has to come before normalizer is used, because after a failed lookup the pointer
  // cannot be relied on.
  if (U_FAILURE(status)) return std::string(text);
  // The sink appends to out as ICU produces bytes. The size is only a first guess for the
  // capacity: NFD can need more, as when "é" goes from two bytes to three, and the string then
  // grows. ICU takes lengths as int32_t, so text must stay below 2 GiB.
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  // After a failure out may already hold the beginning of the result, so it is dropped in favour
  // of the input.
  return U_SUCCESS(status) ? out : std::string(text);
}

}  // namespace

// A byte scan is enough: UTF-8 encodes every character above U+007F using only bytes of 0x80 and
// up. It stops at the first such byte, and empty text counts as ASCII. ASCII text is the same in
// NFC and NFD, so when this returns true neither conversion would alter the text.
bool is_ascii(std::string_view text) {
  for (char c : text) {
    // Where plain char is signed, the byte 0xC3 reads as -61 and would pass for ASCII without the
    // cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Composes base letters and marks where Unicode has a single character for them: "e" followed by
// U+0301 becomes U+00E9, three bytes turning into two. Applying it again changes nothing. ICU owns
// the normalizer instance and shares it, so it must not be deleted here.
std::string to_nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  return normalized(nfc, status, text);
}

// The reverse direction: U+00E9 becomes "e" and U+0301, so the text can grow in bytes and in code
// points while it looks the same. Positions and lengths measured on the NFC form do not hold for
// this one.
std::string to_nfd(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  return normalized(nfd, status, text);
}

// Upper-cases the first code point and copies the remaining bytes as they are. For "école" the
// decoder reads é (C3 A9) and moves at to 2; É is encoded as C3 89 and "cole" is appended. Text in
// NFD works too: only the base letter "e" changes, and the combining mark that follows now belongs
// to "E". A first character without an upper-case form, such as a kanji or a digit, maps to
// itself, so the text comes out the same.
std::string capitalize_first(std::string_view text) {
  if (text.empty()) return std::string();
  // The ICU macros below work on unsigned bytes; lead and trail bytes are 0x80 and above, which a
  // signed char would show as negative.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t at = 0;
  UChar32 c = 0;
  // Decodes one code point and advances at past it, so at afterwards is the length of the first
  // character in bytes and the start of the remainder. The macro assigns to at and c directly,
  // which is why both are plain local variables. It reads text[0] at once, so the check for empty
  // text has to stand above.
  U8_NEXT(bytes, at, length, c);
  // U8_NEXT reports an ill-formed sequence as a negative value. There is then no letter to map,
  // and the bytes are handed back as they came.
  if (c < 0) return std::string(text);
  // Simple (one-to-one) mapping: stable across Unicode versions for the
  // letters of these languages.
  const UChar32 upper = u_toupper(c);
  uint8_t encoded[U8_MAX_LENGTH];
  int32_t encoded_length = 0;
  UBool error = false;
  // Writes one to four bytes and advances encoded_length by as many; error is set if the code
  // point cannot be encoded or does not fit.
  U8_APPEND(encoded, encoded_length, U8_MAX_LENGTH, upper, error);
  if (error) return std::string(text);
  std::string out(reinterpret_cast<const char*>(encoded), static_cast<size_t>(encoded_length));
  // at never exceeds text.size(), so substr cannot throw; for a text of one character such as "à"
  // it yields an empty remainder.
  out += text.substr(static_cast<size_t>(at));
  return out;
}

}  // namespace velmo::corpus

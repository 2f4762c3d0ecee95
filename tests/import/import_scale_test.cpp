#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <ctime>

#include "core/import/import_servers.h"
#include "core/import/putty_reg.h"
#include "core/import/ssh_config.h"
#include "import/generated_inputs.h"
#include "support/test_support.h"

using namespace ostrel;
using namespace ostrel::test;

namespace {

const QString kHome = QStringLiteral("/home/u");
const QString kLocalUser = QStringLiteral("me");

// Everything an import of these servers shows and makes: the servers, which are already
// saved, and the hosts made for a random choice of them.
QString importOutcome(Rng& rng, const std::vector<ImportedServer>& servers) {
    const std::vector<HostPtr> saved = randomSavedHosts(rng);
    const std::map<QString, QString> keyIds = {{kHome + QStringLiteral("/.ssh/k1"), "key1"},
                                               {QStringLiteral("C:\\k1.ppk"), "key1"}};
    std::vector<ImportedServer> chosen;
    QStringList lines;
    for (const ImportedServer& s : servers) {
        lines << describe(s) + (isDuplicate(s, saved, kLocalUser) ? " saved" : "");
        if (rng.chance(70)) chosen.push_back(s);
    }
    lines << QStringLiteral("#") << describe(buildHosts(servers, kLocalUser, saved, keyIds, chosen), saved);
    lines << keyFilesToImport(servers, chosen);
    return lines.join(u'\n');
}

// What the straightforward importer (each alias through every section, each host compared
// with every other) gave for the random inputs of seeds 0, 1, 2, …
const char* const kRecordedConfigOutcomes[] = {
    "6dc846c8d10558ff", "f3d5c6aa0d5ba0ba", "d770944feec34623", "ebd7b06940f40eea",
    "d2fe851074c3e84b", "3b57472b4025b3ca", "d1b77070d317faba", "2c007c6be665a5b6",
    "619bb9d03a02f058", "cbef40bec86bc112", "9d57585cf7c60367", "e13513044f3a18b5",
    "85829b84ec77dc99", "4b52725b3175541e", "956295fc6bf1e7fa", "20b63b0ed90dedfd",
    "46918fb36f8360c7", "93678e4273ba0882", "2d3bcaa9ae1e0b6c", "da54f6978d0dd079",
    "0d22b3180ff9e305", "7011d347465c7c9c", "65904f885059cb4f", "576506b1fe264040",
    "b453fcdbc7a4a8fb", "c71a0de87380587a", "6f68fcf4d6571013", "272be9b656f8dbdf",
    "38a9c457c577575c", "788484a72bfdda53", "4912bfa73a241909", "51ce739d4dcbee93",
    "4ee7540304bf8336", "577820b6e02311fc", "3ab638b90386172d", "2a50ad4e3914750c",
    "e04f5ad0600e0b7c", "c503f3cd3b41b61e", "466caeccabd713d2", "ce8d7e39de84ad01",
    "39394d902b036957", "aaf67acdf8933578", "5328f4788bde1707", "348f2960c1724241",
    "95b86b2d1bc2c2d7", "47553e33795e92a2", "251869afdc7e6bd0", "dfb7426b3b0b32da",
    "32c4858e22cc2c96", "b764228be6fb7704", "5f02780c2f2ddb0d", "b729ad15fdb5a782",
    "480b2b625924816c", "31fdd6ee7e389b58", "78b2a156853c0128", "4b32fb526336b76a",
    "ab6eb0b47498114e", "a41568711e8582b2", "7f3c464c50a99455", "29db935590b0ec77",
    "337cd33f2d3aa42f", "612acf1c4c563757", "4372fe60fce1d552", "8639e53a52082da4",
    "084133be0a450398", "3f544c72e572b504", "aab3c57ca4255539", "3ca72d65da50a808",
    "15ca60de41d2ba49", "b3b09f8890fcf041", "9dce738bb101149c", "59d93665c78c28f2",
    "7250b76afcb6255a", "d9d94c8ec9355af4", "6e32c2f528cd1483", "fb96e46d74dc9076",
    "ac431567af67123c", "9ba866359131e34e", "17a9e9be9973d314", "11aa4d00f80d83b4",
    "ec37f39d939e72e0", "21df8c51c83f112a", "3e1387cf9acfb6ac", "fdd6be7a8ef0c94c",
    "89f46bd3ad089305", "f7ac1030dc059f13", "d806c50450aa9f49", "582fdb283e7e5645",
    "06a158685506b3ec", "1aa38afe8b9c50d2", "3b2cf3d432ac987f", "f148c3bc7a0a6986",
    "fb57238029f758a9", "9e35211aaf726083", "e7ab62762dd02f8c", "d8456d8ad06f6af6",
    "0a7d62f0743b7f30", "123da40e200593b7", "c0408bd78af12dc9", "fbe7df21e084edc4",
    "61321ebc64e7f130", "8673feeae2c0fb7e", "a9ade16535eb4629", "eef701e3e231f2d6",
    "67494a03bac28418", "62eead90b0f579b5", "9c6eed28dea19794", "b111f4e93c9a7631",
    "ce94c47d38b683ac", "369874ef4bb5b05d", "4263e47417abf14f", "54f8d168a5073744",
    "4ab09cdbf0300886", "3ae690815d65d5bb", "aa12eaaef1e7994f", "4bf459ae87ba3016",
    "607532345e197f92", "bbdd34761e03c7bc", "ce020db7fb5334fa", "80b77235352c6aca",
    "9d9d16481071b392", "36264541de98111a", "9289665961190133", "a8356c7a3ceba755",
    "579b8911f92ebd91", "833930beb81c241d", "23495228e2e308d2", "60e8b5309f7fdbcd",
    "51241fb7a06678e9", "aa5ceb54a22d1c3c", "277eae65e0a19ac9", "7a782ec413088225",
    "b807ae7a1b43063a", "0a4d9f0254b722ec", "aaf9564e1ccf80af", "26671505896a7365",
    "deab177425cc895d", "f847ed651f414194", "6718c324f655e670", "f7ef927c3c08b7a3",
    "8f886af64253b565", "32c4858e22cc2c96", "c729133bbb57cc94", "bd0c8e4a22203d72",
    "2557f359d8b38bd9", "46246484e39aa786", "28287b60ee622ce2", "cb6124774daadab7",
    "8c8947416ca75931", "f6acd1ad32717943",
};
const char* const kRecordedPuttyOutcomes[] = {
    "07d28936c7eda922", "243fcfce41f98d5e", "80b42b08b20763d3", "4fa9ff9153a2f9d3",
    "fa6c3595b44f8a17", "118f3ef628a5c28c", "7643e053f516058a", "ab109ee333c900dd",
    "c6c40986cc74c15a", "cf417b32ad30a87e", "3d1ca7dc43dbc0e0", "daa5330271300631",
    "4e358f8f6698e5e5", "489d13f9da59eec8", "135a78067f886b53", "2e941ce30a90c1ef",
    "b73eb97685f2ebc6", "552343baa5bb1cf6", "b288a9c2bbcb6cf8", "7537b50c304e3bd3",
    "a4e56e817e4796d8", "e6c98bcaef23ad23", "0c90d70bd2c5257e", "5cf8577c333c3a4f",
    "6cdc0ea078450a3e", "ab33354cb58edf1a", "d9dd581b9d841add", "60b94bb782dd765a",
    "32c4858e22cc2c96", "31ecb7e1ed2d9c9d", "3354bec99489ce98", "c6f3890c4e66a70a",
    "f896c548ec3e6e82", "8dfce2c6bce1b875", "97b69f0e76765488", "22afd5b4e51f8947",
    "a795872d4a7225d6", "4764867db5a21097", "469cdc635a5c24e1", "3b88fb4e5ac1cda4",
    "2c11de2270fb3e8e", "754564eb9d597afe", "05e22d1916e8c71a", "036b66fc925b72a7",
    "ead557ee20ab567f", "7625da720ef91622", "fda90e57ad0cab3e", "c33d0e1d319f4ac2",
    "5183026402aa4b96", "04888833b5f708b6", "32c4858e22cc2c96", "b816701161ff6633",
    "310a137b5bd4c442", "a53d105ac0d31d28", "1a94ead21f617b12", "32c4858e22cc2c96",
    "32c4858e22cc2c96", "53f6a8b7ab22b0ae", "fb12437db7f93634", "ddf373ebc6f59587",
    "7a75523f966896b6", "4e56519706fd1dda", "7e76b9300add2d79", "9bfd85adddb385c6",
    "e37c2bbd6bd3fdb1", "7492c45c49a4c977", "22b139d3c4456b0b", "95d8716c13774587",
    "56a13ca3704c8842", "2e6ec9173c898368", "17f8afc0d7c4f5a6", "19d852d950edb73d",
    "853179996d3826c1", "20e1c3f74bf4867d", "25e2889eedcdd1db", "320125c750c6d7f7",
    "a84de284474e190e", "59354c98da7b5906", "9d4460ead190bb75", "6d8cbbc6503078d9",
};

// The processor time of this thread: the bound is about our work, not about how busy the
// machine's other users keep it (the wall clock is printed beside it).
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

TEST(ImportAtScale, RandomConfigsGiveTheRecordedResults) {
    for (std::uint32_t seed = 0; seed < std::size(kRecordedConfigOutcomes); ++seed) {
        Rng rng(seed);
        QStringList includes;
        const QString text = randomSshConfig(rng, includes);
        const QString outcome =
            importOutcome(rng, parseSshConfig(text, kHome, generatedIncludes(includes)));
        EXPECT_EQ(digest(outcome), QString::fromLatin1(kRecordedConfigOutcomes[seed]))
            << "seed " << seed << "\n" << text.toStdString() << "\n" << outcome.toStdString();
    }
    // Many more, as one digest.
    QString all;
    for (std::uint32_t seed = 150; seed < 3150; ++seed) {
        Rng rng(seed);
        QStringList includes;
        const QString text = randomSshConfig(rng, includes);
        all += importOutcome(rng, parseSshConfig(text, kHome, generatedIncludes(includes)));
    }
    EXPECT_EQ(digest(all), QStringLiteral("62d949cfc61cc40c"));
}

TEST(ImportAtScale, RandomPuttyExportsGiveTheRecordedResults) {
    for (std::uint32_t seed = 0; seed < std::size(kRecordedPuttyOutcomes); ++seed) {
        Rng rng(seed + 1000);
        const QString text = randomPuttyReg(rng);
        const QString outcome = importOutcome(rng, parsePuttyReg(text));
        EXPECT_EQ(digest(outcome), QString::fromLatin1(kRecordedPuttyOutcomes[seed]))
            << "seed " << seed << "\n" << text.toStdString() << "\n" << outcome.toStdString();
    }
    QString all;
    for (std::uint32_t seed = 80; seed < 1080; ++seed) {
        Rng rng(seed + 1000);
        all += importOutcome(rng, parsePuttyReg(randomPuttyReg(rng)));
    }
    EXPECT_EQ(digest(all), QStringLiteral("a8e9d7ede5191dd3"));
}

// A 1 MiB configuration (about 30,000 sections with jump lists and forwards) is read and
// turned into hosts in well under a second, with the result the straightforward importer
// gave (it took minutes).
TEST(ImportAtScale, AOneMebibyteConfigImportsInWellUnderASecond) {
    const QString text = largeSshConfig(1024 * 1024);
    QElapsedTimer wall;
    wall.start();
    const double start = cpuSeconds();
    const auto servers = parseSshConfig(text, kHome);
    const double parsed = cpuSeconds() - start;
    const auto hosts = buildHosts(servers, kLocalUser, {}, {}, servers);
    const double total = cpuSeconds() - start;
    std::cout << servers.size() << " servers, " << hosts.size() << " hosts: parse " << parsed
              << " s, all " << total << " s (wall " << wall.elapsed() << " ms)\n";
    EXPECT_EQ(servers.size(), 30810u);
    EXPECT_LT(total, 3.0);
    QStringList lines;
    for (const ImportedServer& s : servers) lines << describe(s);
    EXPECT_EQ(digest(lines.join(u'\n') + describe(hosts, {})), QStringLiteral("a4a8db099c22a824"));
}

// A 1 MiB PuTTY export (about 10,000 sessions, some repeated): the same.
TEST(ImportAtScale, AOneMebibytePuttyExportImportsInWellUnderASecond) {
    const QString text = largePuttyReg(1024 * 1024);
    QElapsedTimer wall;
    wall.start();
    const double start = cpuSeconds();
    const auto servers = parsePuttyReg(text);
    const double parsed = cpuSeconds() - start;
    const auto hosts = buildHosts(servers, kLocalUser, {}, {}, servers);
    const double total = cpuSeconds() - start;
    std::cout << servers.size() << " servers, " << hosts.size() << " hosts: parse " << parsed
              << " s, all " << total << " s (wall " << wall.elapsed() << " ms)\n";
    EXPECT_EQ(servers.size(), 9875u);
    EXPECT_LT(total, 3.0);
    QStringList lines;
    for (const ImportedServer& s : servers) lines << describe(s);
    EXPECT_EQ(digest(lines.join(u'\n') + describe(hosts, {})), QStringLiteral("7c06e988d0867d0d"));
}

// Shapes a hostile file can take: each stays far from the quadratic cost it had.
TEST(ImportAtScale, HostileShapesStayBounded) {
    QString wildcards, negated, aliasChain, cycles;
    QStringList parts;
    for (int i = 0; i < 15000; ++i) {
        wildcards += QStringLiteral("Host *x%1\n Port 1\nHost a%1\n").arg(i);
        negated += QStringLiteral(" a%1 !*b%1").arg(i);
        aliasChain += QStringLiteral("Host h%1\n").arg(i);
        parts << QStringLiteral("h%1").arg(i);
        cycles += QStringLiteral("Host a%1\n HostName x%1\n ProxyJump d%1\nHost d%1\n ProxyJump "
                                 "e%1,x%1\nHost e%1\n ProxyJump d%1\n")
                      .arg(i);
    }
    const struct {
        const char* shape;
        QString text;
    } cases[] = {
        {"many wildcard sections and many names", wildcards},
        {"many names and negated wildcards in one section", QStringLiteral("Host") + negated + "\n Port 2\n"},
        {"a jump list of many aliases", aliasChain + QStringLiteral("Host top\n ProxyJump ") + parts.join(u',')},
        {"jump hosts replaced where chains come back", cycles},
    };
    for (const auto& c : cases) {
        const double start = cpuSeconds();
        const auto servers = parseSshConfig(c.text, kHome, [](const QString&) { return QStringList{}; });
        const auto hosts = buildHosts(servers, kLocalUser, {}, {}, servers);
        const double total = cpuSeconds() - start;
        std::cout << c.shape << ": " << servers.size() << " servers, " << hosts.size()
                  << " hosts, " << total << " s\n";
        EXPECT_LT(total, 3.0) << c.shape;
        for (const HostPtr& host : hosts) ASSERT_LE(host->name.size(), 200) << c.shape;
    }
}

TEST(ImportAtScale, WildcardPatternsPastTheLimitAreLeftOut) {
    QString text;
    for (int i = 0; i < kMaxWildcardPatterns - 1; ++i) text += QStringLiteral("Host *.n%1\n").arg(i);
    // The last two that count, then two past the limit: "!b*" and "*" are left out, the
    // names still count.
    text += QStringLiteral("Host a !c*\n  Port 2201\n"
                           "Host b !b* *\n  Port 2202\n"
                           "Host c\n  User cee\n");
    const auto servers = parseSshConfig(text, kHome);
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[0].port, 2201);
    EXPECT_EQ(servers[1].port, 2202);  // "!b*" would have excluded b
    EXPECT_EQ(servers[2].port, 22);    // "*" would have matched c
    EXPECT_EQ(servers[2].user, QStringLiteral("cee"));
}

// The already-saved check looks addresses up by their case-folded form: it must agree
// with the comparison that ignores case, for letters whose cases are not one to one too.
TEST(ImportAtScale, SavedHostsAreFoundWhateverTheCaseOfTheirAddress) {
    const QString alphabet = QStringLiteral("aAbB.\u00DF\u1E9E\u017FsSK\u212Ak\u0131Ii\u0130\u03C3\u03C2\u03A3") +
                             QString::fromUcs4(U"\U00010400\U00010428");
    Rng rng(99);
    auto word = [&] {
        QString text;
        for (int n = 1 + rng.below(3); n > 0; --n) {
            const QString c = alphabet.at(rng.below(static_cast<int>(alphabet.size())));
            if (c.at(0).isHighSurrogate() || c.at(0).isLowSurrogate()) {
                text += QString::fromUcs4(rng.chance(50) ? U"\U00010400" : U"\U00010428");
            } else {
                text += c;
            }
        }
        return text;
    };
    std::vector<HostPtr> saved;
    for (int i = 0; i < 200; ++i)
        saved.push_back(std::make_shared<Host>(QStringList{word(), word()}, QStringLiteral("s"),
                                               kLocalUser));
    std::vector<ImportedServer> servers;
    for (int i = 0; i < 3000; ++i) {
        ImportedServer server;
        server.alias = QStringLiteral("a%1").arg(i);
        server.hostName = word();
        servers.push_back(server);
    }
    const std::vector<bool> found = duplicates(servers, saved, kLocalUser);
    int matches = 0;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const bool expected = isDuplicate(servers[i], saved, kLocalUser);
        EXPECT_EQ(found[i], expected) << servers[i].hostName.toStdString();
        matches += expected ? 1 : 0;
    }
    EXPECT_GT(matches, 100);
    // buildHosts reuses those saved hosts, and its own hosts for addresses met again.
    QStringList made;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const QString& address = servers[i].hostName;
        if (!found[i] && std::none_of(made.begin(), made.end(), [&](const QString& m) {
                return m.compare(address, Qt::CaseInsensitive) == 0;
            }))
            made << address;
    }
    EXPECT_EQ(buildHosts(servers, kLocalUser, saved, {}, servers).size(),
              static_cast<std::size_t>(made.size()));
}

// qk-root-store.exe add|remove CERT.der: puts a test certificate authority into the
// machine's trusted roots of the Wine prefix, or takes it out again, so that a
// loopback HTTPS server signed by it passes WinHTTP's normal certificate checks.
#include <windows.h>
// windows.h first: wincrypt.h relies on its definitions.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct StoreCloser {
    HCERTSTORE store;
    ~StoreCloser() {
        if (store != nullptr) CertCloseStore(store, 0);
    }
};

struct ContextFreer {
    PCCERT_CONTEXT context;
    ~ContextFreer() {
        if (context != nullptr) CertFreeCertificateContext(context);
    }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qk-root-store add|remove CERT.der\n");
        return 2;
    }
    const std::wstring verb = argv[1];
    std::ifstream file(argv[2], std::ios::binary);
    const std::vector<BYTE> der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (der.empty()) {
        std::fprintf(stderr, "qk-root-store: cannot read the certificate\n");
        return 2;
    }
    StoreCloser root{CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root")};
    if (root.store == nullptr) {
        std::fprintf(stderr, "qk-root-store: cannot open the Root store (error %lu)\n", GetLastError());
        return 1;
    }
    if (verb == L"add") {
        if (!CertAddEncodedCertificateToStore(root.store, X509_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                              nullptr)) {
            std::fprintf(stderr, "qk-root-store: add failed (error %lu)\n", GetLastError());
            return 1;
        }
        std::puts("added");
        return 0;
    }
    if (verb == L"remove") {
        ContextFreer wanted{
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()))};
        if (wanted.context == nullptr) return 1;
        // The delete call frees the context it is given, found or not.
        PCCERT_CONTEXT found = CertFindCertificateInStore(root.store, X509_ASN_ENCODING, 0,
                                                          CERT_FIND_EXISTING, wanted.context, nullptr);
        if (found == nullptr) {
            std::puts("absent");
            return 0;
        }
        if (!CertDeleteCertificateFromStore(found)) {
            std::fprintf(stderr, "qk-root-store: remove failed (error %lu)\n", GetLastError());
            return 1;
        }
        std::puts("removed");
        return 0;
    }
    std::fprintf(stderr, "qk-root-store: unknown verb\n");
    return 2;
}

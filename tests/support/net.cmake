# What the network test kit needs: OpenSSL (PKI, TLS servers), cpp-httplib.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(testsupport PUBLIC OpenSSL::SSL OpenSSL::Crypto PkgConfig::CPPHTTPLIB)
target_compile_definitions(testsupport PUBLIC CPPHTTPLIB_OPENSSL_SUPPORT)

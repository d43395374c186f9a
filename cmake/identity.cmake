# The project's identity, set once here and written from here into every
# file that names it: the publisher (AppStream's developer, the copyright
# holder, the Debian package's vendor and maintainer, the changelog's
# signature), the address to reach it, and the AppStream id, a reverse-DNS
# name under the publisher's domain. A distributor sets its own at the
# configuration, for instance
#   cmake -DGLIMPY_PUBLISHER="Example Linux" -DGLIMPY_CONTACT=glimpy@example.org \
#         -DGLIMPY_APPSTREAM_ID=org.example.glimpy ...
set(GLIMPY_DOMAIN "c-seed-686f960d.example" CACHE STRING
    "The domain of the project's publisher, from which the contact and the AppStream id follow")
set(GLIMPY_PUBLISHER "GLIMPY developers" CACHE STRING "Who publishes GLIMPY")
set(GLIMPY_CONTACT "maintainers@users.noreply.${GLIMPY_DOMAIN}" CACHE STRING
    "The publisher's address (the package's maintainer)")
# The domain reversed, its dashes as underscores (AppStream allows none),
# then the program's name.
string(REPLACE "." ";" glimpy_domain_parts "${GLIMPY_DOMAIN}")
list(REVERSE glimpy_domain_parts)
list(JOIN glimpy_domain_parts "." glimpy_reversed_domain)
string(REPLACE "-" "_" glimpy_reversed_domain "${glimpy_reversed_domain}")
set(GLIMPY_APPSTREAM_ID "${glimpy_reversed_domain}.glimpy" CACHE STRING "The AppStream id")

# The files that carry it, made in the build tree's packaging/.
set(GLIMPY_IDENTITY_DIR ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/glimpy.metainfo.xml.in
               ${GLIMPY_IDENTITY_DIR}/${GLIMPY_APPSTREAM_ID}.metainfo.xml @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${GLIMPY_IDENTITY_DIR}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${GLIMPY_IDENTITY_DIR}/changelog @ONLY)

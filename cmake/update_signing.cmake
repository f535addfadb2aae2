# The development site signs the builds it publishes with a key made for this build tree; the
# program of a test build trusts that key beside the publisher's. The private half never leaves
# the build folder.

# Makes `${dir}/update-signing-key.pem` (ECDSA P-256) unless it is there already.
function(tallyhawk_make_devsite_signing_key dir)
  set(key "${dir}/update-signing-key.pem")
  if(EXISTS "${key}")
    return()
  endif()
  find_program(TALLYHAWK_OPENSSL openssl REQUIRED)
  file(MAKE_DIRECTORY "${dir}")
  execute_process(COMMAND "${TALLYHAWK_OPENSSL}" ecparam -name prime256v1 -genkey -noout -out "${key}.tmp"
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "cannot make the development site's signing key: ${error}")
  endif()
  file(CHMOD "${key}.tmp" PERMISSIONS OWNER_READ OWNER_WRITE)
  file(RENAME "${key}.tmp" "${key}")
endfunction()

# The public point (65 bytes, uncompressed, in hexadecimal) of the key in `key_file`.
function(tallyhawk_public_point key_file out_var)
  find_program(TALLYHAWK_OPENSSL openssl REQUIRED)
  set(der "${CMAKE_CURRENT_BINARY_DIR}/update-signing-key.pub.der")
  execute_process(COMMAND "${TALLYHAWK_OPENSSL}" pkey -in "${key_file}" -pubout -outform DER -out "${der}"
                  RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE error)
  if(failed)
    message(FATAL_ERROR "cannot read the public half of ${key_file}: ${error}")
  endif()
  file(READ "${der}" hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR start "${length} - 130")
  string(SUBSTRING "${hex}" ${start} 130 point)
  set(${out_var} "${point}" PARENT_SCOPE)
endfunction()

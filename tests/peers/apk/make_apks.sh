#!/bin/sh
# Builds real Android packages for the inspection tests into the folder given as $1:
#   good.apk       RSA v1 signature, version 1.2.3 (42), SDK 21, three permissions
#   dsa.apk        DSA v1 signature
#   *.sha256       for good.apk and dsa.apk: the fingerprint keytool reports for the certificate
#   v2only.apk     v2/v3 signature only (no META-INF signature block)
#   unsigned.apk   aligned but unsigned
#   dash.apk       version name "2.0-beta", RSA v1 signature
#   noperm.apk     no permissions
#   many.apk       enough permissions that the badging output passes 40959 bytes
#   many.count     how many permissions many.apk asks for
#   longname.apk   a version name of 50000 characters (unsigned)
#   badsig.apk     a zip whose META-INF/CERT.RSA is not a signature block
#   badcert.apk    good.apk with that META-INF/CERT.RSA in place of its own
#   lowersig.apk   a zip whose signature block is named META-INF/cert.rsa
#   plain.apk      a zip that is not an APK; text.apk  a text file
set -eu

out=$1
framework=/usr/share/android-framework-res/framework-res.apk
mkdir -p "$out"
work=$(mktemp -d "$out/.work-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

keytool_key() {  # alias algorithm size
    keytool -genkeypair -keystore keys.jks -storepass orsinel -keypass orsinel -alias "$1" \
        -keyalg "$2" -keysize "$3" -validity 3650 -dname "CN=Orsinel Test $1" >/dev/null 2>&1
}

permission_lines() {
    for permission in "$@"; do echo "    <uses-permission android:name=\"$permission\" />"; done
}

# name package versionCode versionName permission...
raw_apk() {
    name=$1 package=$2 code=$3 version=$4
    shift 4
    mkdir -p "src-$name"
    {
        echo '<?xml version="1.0" encoding="utf-8"?>'
        echo "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\""
        echo "    package=\"$package\" android:versionCode=\"$code\" android:versionName=\"$version\">"
        echo '    <uses-sdk android:minSdkVersion="21" android:targetSdkVersion="29" />'
        permission_lines "$@"
        echo '    <application android:label="Sample" android:hasCode="false" />'
        echo '</manifest>'
    } >"src-$name/AndroidManifest.xml"
    aapt2 link --manifest "src-$name/AndroidManifest.xml" -I "$framework" -o "$name.raw.apk"
    zipalign -f 4 "$name.raw.apk" "$name.aligned.apk"
}

# name alias: a v1 signature block META-INF/CERT.RSA or CERT.DSA
jar_sign() {
    jarsigner -keystore keys.jks -storepass orsinel -keypass orsinel -sigfile CERT \
        -signedjar "$1.apk" "$1.aligned.apk" "$2" >/dev/null 2>&1
}

keytool_key rsa RSA 2048
keytool_key dsa DSA 2048

raw_apk good com.orsinel.sample 42 1.2.3 \
    android.permission.INTERNET android.permission.CAMERA android.permission.ACCESS_FINE_LOCATION
jar_sign good rsa

raw_apk dsa com.orsinel.dsa 7 3.1 android.permission.INTERNET
jar_sign dsa dsa

for name in good dsa; do
    keytool -printcert -jarfile $name.apk | sed -n 's/^[[:space:]]*SHA256: //p' | head -n 1 >$name.sha256
done

raw_apk dash com.orsinel.dash 9 2.0-beta android.permission.INTERNET
jar_sign dash rsa

raw_apk noperm com.orsinel.quiet 1 1.0
jar_sign noperm rsa

raw_apk unsigned com.orsinel.unsigned 1 1.0 android.permission.INTERNET
cp unsigned.aligned.apk unsigned.apk

apksigner sign --ks keys.jks --ks-pass pass:orsinel --ks-key-alias rsa --key-pass pass:orsinel \
    --v1-signing-enabled false --v2-signing-enabled true --v3-signing-enabled true \
    --out v2only.apk unsigned.aligned.apk

count=700
raw_apk many com.orsinel.many 5 5.0 $(seq -f "com.orsinel.many.permission.READ_SOMETHING_RATHER_LONG_%04g" 1 $count)
jar_sign many rsa
echo $count >many.count

raw_apk longname com.orsinel.longname 3 "$(head -c 50000 /dev/zero | tr '\0' a)"
cp longname.aligned.apk longname.apk

echo "just text" >readme.txt
zip -q plain.apk readme.txt
mkdir -p badsig/META-INF lowersig/META-INF
echo "not a signature" >badsig/META-INF/CERT.RSA
(cd badsig && zip -q -r ../badsig.apk META-INF)
cp good.apk badcert.apk
(cd badsig && zip -q ../badcert.apk META-INF/CERT.RSA)
unzip -p good.apk META-INF/CERT.RSA >lowersig/META-INF/cert.rsa
(cd lowersig && zip -q -r ../lowersig.apk META-INF)
echo "this is not a package" >text.apk

for file in good.apk good.sha256 dsa.apk dsa.sha256 dash.apk noperm.apk unsigned.apk v2only.apk \
    many.apk many.count longname.apk badsig.apk badcert.apk lowersig.apk plain.apk text.apk; do
    mv -f "$file" "$out/$file"
done

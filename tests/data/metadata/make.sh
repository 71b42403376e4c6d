#!/bin/sh
# Remakes the metadata fixtures: small JPEG files with EXIF and IPTC data written by exiftool, and
# expected.json, exiftool's numeric readings of them (-n: no print conversion), which the tests
# compare with. Needs ImageMagick's convert and exiftool. Run from anywhere.
set -eu
cd "$(dirname "$0")"
rm -f ./*.jpg expected.json

# A plain 8x8 picture: with the JFIF APP0 segment (EXIF goes behind it) or without (EXIF comes
# right after the start-of-image marker).
base() { convert -size 8x8 xc:gray -strip "$1"; }
bare() { base "$1"; exiftool -q -overwrite_original -JFIF:all= "$1"; }

full_exif() {  # file byte-order, then tag assignments
  f=$1; order=$2; shift 2
  exiftool -q -overwrite_original -n "-ExifByteOrder=$order" "$@" "$f"
}

base exif_ii.jpg
full_exif exif_ii.jpg II \
  "-IFD0:ImageDescription=A gray square" -IFD0:Make=Lumetrix -IFD0:Model=Tester-1 \
  -IFD0:Orientation=6 "-IFD0:Copyright=(c) Nobody" "-IFD0:ModifyDate=2021:05:06 07:08:09" \
  -IFD0:Software=convert -IFD0:Artist=Someone -IFD0:XResolution=300 -IFD0:YResolution=150 \
  "-ExifIFD:DateTimeOriginal=2020:01:02 03:04:05" "-ExifIFD:CreateDate=2020:01:02 03:04:06" \
  "-ExifIFD:UserComment=Hello, world" -ExifIFD:ExposureTime=0.008 -ExifIFD:FocalLength=35 \
  -ExifIFD:FNumber=2.8 -ExifIFD:ShutterSpeedValue=0.008 -ExifIFD:ApertureValue=2.8 \
  -ExifIFD:MaxApertureValue=2 -ExifIFD:ExposureProgram=3 -ExifIFD:ExifImageWidth=640 \
  -ExifIFD:ExifImageHeight=480 -ExifIFD:MeteringMode=5 -ExifIFD:LightSource=21 -ExifIFD:Flash=25 \
  -ExifIFD:ISO=400 -ExifIFD:CompressedBitsPerPixel=4

bare exif_mm.jpg
full_exif exif_mm.jpg MM \
  "-IFD0:ImageDescription=Grüße aus Köln" -IFD0:Make=Maker -IFD0:Model=Model-2 \
  -IFD0:Orientation=8 "-IFD0:Copyright=Free" "-IFD0:ModifyDate=2019:12:31 23:59:59" \
  -IFD0:Software=exiftool -IFD0:Artist=Another -IFD0:XResolution=72 -IFD0:YResolution=72 \
  "-ExifIFD:DateTimeOriginal=2018:07:08 09:10:11" "-ExifIFD:CreateDate=2018:07:08 09:10:12" \
  "-ExifIFD:UserComment=Big-endian comment" -ExifIFD:ExposureTime=0.3 -ExifIFD:FocalLength=4.5 \
  -ExifIFD:FNumber=4 -ExifIFD:ShutterSpeedValue=0.25 -ExifIFD:ApertureValue=4 \
  -ExifIFD:MaxApertureValue=1.4 -ExifIFD:ExposureProgram=2 -ExifIFD:ExifImageWidth=4000 \
  -ExifIFD:ExifImageHeight=3000 -ExifIFD:MeteringMode=2 -ExifIFD:LightSource=1 -ExifIFD:Flash=1 \
  -ExifIFD:ISO=1600 -ExifIFD:CompressedBitsPerPixel=1.5

# Every orientation, the byte orders taking turns.
for o in 1 2 3 4 5 6 7 8; do
  if [ $((o % 2)) = 1 ]; then order=II; else order=MM; fi
  bare "orient_$o.jpg"
  full_exif "orient_$o.jpg" $order "-IFD0:Orientation=$o"
done

# An XMP APP1 segment and no EXIF at all.
base xmp_only.jpg
exiftool -q -overwrite_original "-XMP-dc:Description=Only XMP here" xmp_only.jpg

# IPTC without a character-set designation: exiftool writes Latin-1 text.
base iptc_latin.jpg
exiftool -q -overwrite_original -charset iptc=Latin \
  "-IPTC:Caption-Abstract=Café au lait" -IPTC:Headline=Breakfast \
  -IPTC:Keywords=coffee -IPTC:Keywords=milk -IPTC:Keywords=morning \
  "-IPTC:By-line=Ann Example" "-IPTC:By-line=Bob Example" -IPTC:By-lineTitle=Photographer \
  -IPTC:City=Paris -IPTC:Country-PrimaryLocationName=France -IPTC:Urgency=5 \
  -IPTC:DateCreated=2021:05:06 -IPTC:Credit=Lumetrix "-IPTC:CopyrightNotice=(c) 2021" \
  iptc_latin.jpg

# IPTC designated as UTF-8 (1:90 ESC % G), beside EXIF in the same file.
base iptc_utf8.jpg
exiftool -q -overwrite_original -IPTC:CodedCharacterSet=UTF8 \
  "-IPTC:Caption-Abstract=Zürich – 東京 ☕" "-IPTC:Headline=Überschrift" \
  -IPTC:Keywords=Straße -IPTC:Keywords=日本 -IPTC:Keywords=café \
  "-IPTC:Sub-location=Altstadt" "-IPTC:Province-State=Zürich" -IPTC:Urgency=1 \
  "-ExifIFD:UserComment=Both kinds" -IFD0:Orientation#=3 \
  iptc_utf8.jpg

# Only the groups the readers cover, so the file does not change with file dates.
exiftool -j -n -G1 -a -charset iptc=Latin -File:ExifByteOrder -IFD0:all -ExifIFD:all -IPTC:all -XMP:all \
  ./*.jpg > expected.json

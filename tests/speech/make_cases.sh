#!/usr/bin/env bash
# Makes the sounds the speech detector is judged on, each as a 16-bit mono
# 48 kHz WAV file in DIR: speech from espeak-ng (German and English, several
# voices and speeds, also under music and over noise), and noise that a
# neighbour makes without speaking (sox).
# Usage: make_cases.sh DIR
set -euo pipefail
# Repeatable: the same noise and dither each time, so every run judges the same sounds.
export SOX_OPTS="-R"
dir=${1:?usage: make_cases.sh DIR}
mkdir -p "$dir"
cd "$dir"
dir=$PWD
tmp=$(mktemp -d "$dir/.make.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# Every case as the recorder writes it: 16-bit mono 48 kHz.
out() { sox -q "$1" -r 48000 -c 1 -b 16 -e signed-integer "$2"; }
# A generated sound: out of sox -n with the given synth and effects.
gen() { # file effects...
    local f=$1
    shift
    sox -q -n -r 48000 -c 1 "$tmp/gen.wav" "$@"
    out "$tmp/gen.wav" "$f"
}
de1="Hast du gestern noch mit dem Vermieter gesprochen? Er hat gesagt, dass die Heizung erst nächste Woche repariert wird."
de2="Wir können am Samstag zu meiner Schwester fahren, wenn das Wetter hält. Sonst bleiben wir einfach zu Hause und kochen etwas."
en1="Did you call the landlord yesterday? He said the heating will not be fixed until next week, so we should buy a small heater."
en2="I told her that we would be late tonight, because the train was cancelled again and nobody knew when the next one would come."

speak() { # name voice speed text: speech at about -20 dBFS
    espeak-ng -v "$2" -s "$3" -w "$tmp/$1.raw.wav" "$4"
    sox -q "$tmp/$1.raw.wav" -r 48000 "$tmp/$1.48k.wav" norm -3
    out "$tmp/$1.48k.wav" "$1.wav"
}
speak speech-de-male de 160 "$de1"
speak speech-de-female-slow de+f3 120 "$de2"
speak speech-de-fast de+m3 220 "$de1"
speak speech-en-us en-us 150 "$en1"
speak speech-en-gb-female en-gb+f4 180 "$en2"
speak speech-en-slow en+m7 110 "$en2"

# Chords without a voice: four plucked triads a second each, twice (sox
# names notes by semitones from A4 as %N).
chordset() { # file
    local parts=() i=0
    for chord in "-21 -17 -14 -9" "-16 -12 -9 -4" "-14 -10 -7 -2" "-12 -9 -5 0"; do
        local args=()
        for n in $chord; do args+=(pluck "%$n"); done
        sox -q -n -r 48000 -c 4 "$tmp/chord4-$i.wav" synth 1 "${args[@]}"
        sox -q "$tmp/chord4-$i.wav" "$tmp/chord-$i.wav" remix -
        parts+=("$tmp/chord-$i.wav")
        i=$((i + 1))
    done
    sox -q "${parts[@]}" "${parts[@]}" "$1" norm -3
}
chordset "$tmp/chords.wav"
out "$tmp/chords.wav" music-chords.wav

# A melody of held organ notes, one at a time, a quarter second each.
notes=()
i=0
for n in 0 2 4 5 7 5 4 2 0 4 7 12 7 4 0 -5 0 2 4 0 -3 -5 -1 2 0 0 7 7 9 9 7 5; do
    sox -q -n -r 48000 -c 1 "$tmp/note-$i.wav" synth 0.25 triangle "%$n" fade 0.01 0.25 0.03
    notes+=("$tmp/note-$i.wav")
    i=$((i + 1))
done
sox -q "${notes[@]}" "$tmp/melody.wav" norm -3
out "$tmp/melody.wav" music-melody.wav

# Speech in a room where music plays: the voice 3 dB above the chords.
under_music() { # name speech
    local len
    len=$(soxi -D "$2")
    sox -q "$tmp/chords.wav" "$tmp/chords.wav" "$tmp/chords2.wav"
    sox -q "$tmp/chords2.wav" "$tmp/bed.wav" trim 0 "$len" gain -6
    sox -q -m "$2" "$tmp/bed.wav" "$tmp/$1.wav" norm -3
    out "$tmp/$1.wav" "$1.wav"
}
under_music speech-de-under-music "$tmp/speech-de-male.48k.wav"
under_music speech-en-under-music "$tmp/speech-en-us.48k.wav"

# Speech over the steady noise of a street or a fan, 12 dB below it.
sox -q -n -r 48000 -c 1 "$tmp/fan.wav" synth "$(soxi -D "$tmp/speech-de-female-slow.48k.wav")" \
    brownnoise gain -12
sox -q -m "$tmp/speech-de-female-slow.48k.wav" "$tmp/fan.wav" "$tmp/speech-over-noise.wav" norm -3
out "$tmp/speech-over-noise.wav" speech-de-over-noise.wav

# Steady broadband noise.
gen noise-pink.wav synth 8 pinknoise norm -3
gen noise-brown.wav synth 8 brownnoise norm -3
gen noise-white-quiet.wav synth 8 whitenoise gain -30

# A drill: band noise with the motor's 45 Hz rattle and a whine, in bursts
# of two seconds with short breaks.
sox -q -n -r 48000 -c 1 "$tmp/drill1.wav" synth 2 pinknoise sinc 700-4000 tremolo 45 70 \
    synth 2 sine mix 2400 fade 0.05 2 0.1 pad 0 0.6
sox -q "$tmp/drill1.wav" "$tmp/drill1.wav" "$tmp/drill1.wav" "$tmp/drill.wav" norm -3
out "$tmp/drill.wav" noise-drill.wav

# Mains hum: 100 Hz with its first harmonics.
sox -q -n -r 48000 -c 3 "$tmp/hum3.wav" synth 8 sine 100 sine 200 sine 300
sox -q "$tmp/hum3.wav" "$tmp/hum.wav" remix 1v0.6,2v0.3,3v0.1 norm -6
out "$tmp/hum.wav" noise-hum.wav

# Footsteps: a dull thud every 0.55 s.
sox -q -n -r 48000 -c 1 "$tmp/step.wav" synth 0.08 brownnoise lowpass 250 fade 0 0.08 0.07 \
    pad 0 0.47
steps=()
for _ in $(seq 14); do steps+=("$tmp/step.wav"); done
sox -q "${steps[@]}" "$tmp/steps.wav" norm -3
out "$tmp/steps.wav" noise-footsteps.wav

# A dog: short harsh barks with a falling pitch, in groups of three.
sox -q -n -r 48000 -c 1 "$tmp/bark.wav" synth 0.16 sawtooth 620:380 synth 0.16 pinknoise mix \
    sinc 300-3500 fade 0.01 0.16 0.06 pad 0 0.22
sox -q "$tmp/bark.wav" "$tmp/bark.wav" "$tmp/bark.wav" "$tmp/barks.wav" pad 0 0.8
sox -q "$tmp/barks.wav" "$tmp/barks.wav" "$tmp/barks.wav" "$tmp/barks.wav" "$tmp/dog.wav" norm -3
out "$tmp/dog.wav" noise-dog.wav

# Silence from an idle microphone.
gen noise-silence.wav synth 6 whitenoise gain -70
